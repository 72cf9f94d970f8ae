# A client script that raises makes the run fail: the sample world, copied with one client
# script replaced, runs to its end and qvhost exits 1, the error printed as the client's.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/world -DWORK=scratch/dir -P RunWorldWithFaultyClientScript.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLD}/" DESTINATION "${WORK}")
file(WRITE "${WORK}/client/Players.luau" "error(\"the players script breaks\")\n")
execute_process(COMMAND "${QVHOST}" world "${WORK}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
file(REMOVE_RECURSE "${WORK}")
if(NOT status EQUAL 1)
  message("${output}")
  message(FATAL_ERROR "qvhost exited with ${status}, not 1: ${errors}")
endif()
foreach(player 1 2)
  string(FIND "${output}" "[client ${player}] error: client/Players.luau:1: the players script breaks" at)
  if(at EQUAL -1)
    message("${output}")
    message(FATAL_ERROR "missing from the output: client ${player}'s error")
  endif()
endforeach()
# The other scripts and the server go on.
string(FIND "${output}" "300 frames of " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the run did not reach its end")
endif()
