# tools/run.sh takes a relative world path from the directory it is called from, not from
# the project's root, and passes what follows the path on to qvhost (options alone run the
# sample world with them; a script takes none). It runs in a scratch tree whose setup,
# build and qvhost are stand-ins: the last prints what it was given.
#   cmake -DRUN_SH=path/to/tools/run.sh -DWORK=scratch/dir -P RunShTakesPathsFromTheCaller.cmake
cmake_policy(VERSION 3.19)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/root/tools" "${WORK}/root/build/release/tools/qvhost" "${WORK}/caller/worlds")
file(COPY "${RUN_SH}" DESTINATION "${WORK}/root/tools")
foreach(stub tools/setup.sh tools/build.sh build/release/tools/qvhost/qvhost)
  file(WRITE "${WORK}/root/${stub}" "#!/bin/sh\n")
endforeach()
file(APPEND "${WORK}/root/build/release/tools/qvhost/qvhost" "echo \"qvhost got:\" \"$@\"\n")
file(CHMOD "${WORK}/root/tools/setup.sh" "${WORK}/root/tools/build.sh" "${WORK}/root/build/release/tools/qvhost/qvhost"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(cases
  "worlds/coinrush|qvhost got: world ${WORK}/caller/worlds/coinrush\n"
  "worlds/coinrush --frames 20|qvhost got: world ${WORK}/caller/worlds/coinrush --frames 20\n"
  "./hello.luau|qvhost got: run ${WORK}/caller/./hello.luau\n"
  "${WORK}/elsewhere|qvhost got: world ${WORK}/elsewhere\n"
  "|qvhost got: world ${WORK}/root/tools/qvhost/samples/world\n"
  "--frames 20|qvhost got: world ${WORK}/root/tools/qvhost/samples/world --frames 20\n"
  "worlds/coinrush --gc-every-frame|qvhost got: world ${WORK}/caller/worlds/coinrush --gc-every-frame\n")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 arguments)
  list(GET parts 1 expected)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  execute_process(COMMAND "${WORK}/root/tools/run.sh" ${arguments} WORKING_DIRECTORY "${WORK}/caller"
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
    message(FATAL_ERROR "run.sh ${arguments} exited with ${status} and gave:\n${output}${errors}\nnot:\n${expected}")
  endif()
endforeach()
# A script takes no options: that is a usage error, and nothing is built or run.
execute_process(COMMAND "${WORK}/root/tools/run.sh" hello.luau --frames 3 WORKING_DIRECTORY "${WORK}/caller"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
string(FIND "${errors}" "usage: tools/run.sh" at)
if(NOT status EQUAL 2 OR NOT output STREQUAL "" OR at EQUAL -1)
  message(FATAL_ERROR "run.sh hello.luau --frames 3 exited with ${status} and gave:\n${output}${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
