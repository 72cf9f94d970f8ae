# qvhost pack replaces nothing but the bundle it writes: an OUT that is the world folder
# or a file the pack reads (however it is named), that exists and is no regular file, or
# that the user may not write is refused with nothing written; a link is written through
# to its target and stays; an existing OUT keeps its mode but for the set-id bits; a
# file-size limit fails the write and leaves the earlier OUT and no temporary. An OUT that
# is qvhost's own output or error takes the bundle as the shell opened it (appended to a
# log, into a pipe), with the pack's line on the other stream, and nothing renamed over it.
#   cmake -DQVHOST=path/to/qvhost -DWORLDS=path/to/worlds -DWORK=scratch/dir -P QvhostPackKeepsWhatItReads.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(world "${WORK}/square")
file(COPY "${WORLDS}/square/" DESTINATION "${world}")

# Fails unless the sh test (-p a FIFO, -L a link, -f a regular file) holds for path.
function(expect_file_test flag path)
  execute_process(COMMAND sh -c "test ${flag} \"$0\"" "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "test ${flag} fails for ${path}")
  endif()
endfunction()

function(expect_no_temporaries)
  file(GLOB_RECURSE left LIST_DIRECTORIES false "${WORK}/*.*.??????")
  if(left)
    message(FATAL_ERROR "temporaries left behind: ${left}")
  endif()
endfunction()

file(CREATE_LINK "${world}/world.json" "${WORK}/manifest-link" SYMBOLIC)
file(CREATE_LINK "${world}/scripts/Keeper.luau" "${WORK}/keeper-hard-link")
execute_process(COMMAND mkfifo "${WORK}/fifo" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mkfifo failed")
endif()
file(CREATE_LINK "${WORK}/fifo" "${WORK}/fifo-link" SYMBOLIC)
file(MAKE_DIRECTORY "${WORK}/directory")

set(read_by_pack ", which the pack reads")
set(not_regular "it is not a regular file")
set(refusals
  "${world}|it is the world folder${read_by_pack}"
  "${world}/world.json|it is world.json${read_by_pack}"
  "${world}/scripts/../world.json|it is world.json${read_by_pack}"
  "${WORK}/manifest-link|it is world.json${read_by_pack}"
  "${world}/Square.world.luau|it is Square.world.luau${read_by_pack}"
  "${WORK}/keeper-hard-link|it is scripts/Keeper.luau${read_by_pack}"
  "${WORK}/fifo|${not_regular}"
  "${WORK}/fifo-link|${not_regular}"
  "${WORK}/directory|${not_regular}")
file(READ "${world}/world.json" manifest)
file(READ "${world}/scripts/Keeper.luau" keeper)
foreach(refusal IN LISTS refusals)
  string(REPLACE "|" ";" parts "${refusal}")
  list(GET parts 0 out)
  list(GET parts 1 reason)
  run_qvhost(pack "${world}" "${out}")
  expect_status(2 "pack into ${out}")
  expect_lines("qvhost: cannot write ${out}: ${reason}")
endforeach()
file(READ "${world}/world.json" after)
file(READ "${world}/scripts/Keeper.luau" keeper_after)
if(NOT after STREQUAL manifest OR NOT keeper_after STREQUAL keeper)
  message(FATAL_ERROR "a refused pack changed a file it reads")
endif()
expect_file_test(-p "${WORK}/fifo")
expect_file_test(-L "${WORK}/fifo-link")
expect_file_test(-L "${WORK}/manifest-link")
expect_no_temporaries()

# Through a link whose target does not exist yet, then over that target made private:
# the link stays a link, the target holds the bundle and keeps its mode.
file(CREATE_LINK "square.bundle" "${WORK}/bundle-link" SYMBOLIC)
run_qvhost(pack "${world}" "${WORK}/bundle-link")
expect_status(0 "pack through a link")
expect_file_test(-L "${WORK}/bundle-link")
expect_file_test(-f "${WORK}/square.bundle")
file(SIZE "${WORK}/square.bundle" size)
expect_lines("packed ${world} into ${WORK}/bundle-link: ${size} bytes")
file(WRITE "${WORK}/square.bundle" "earlier")
file(CHMOD "${WORK}/square.bundle" PERMISSIONS OWNER_READ OWNER_WRITE)
run_qvhost(pack "${world}" "${WORK}/bundle-link")
expect_status(0 "pack over a private bundle")
execute_process(COMMAND stat -c %a "${WORK}/square.bundle" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
file(SIZE "${WORK}/square.bundle" rewritten)
if(NOT mode STREQUAL "600" OR NOT rewritten EQUAL size)
  message(FATAL_ERROR "the bundle was not written in place of the private file (mode ${mode}, ${rewritten} bytes)")
endif()
expect_file_test(-L "${WORK}/bundle-link")

# Set-id bits are not kept when the bundle is rewritten; the rest of the mode is.
execute_process(COMMAND chmod 6755 "${WORK}/square.bundle")
run_qvhost(pack "${world}" "${WORK}/square.bundle")
expect_status(0 "pack over a set-id file")
execute_process(COMMAND stat -c %a "${WORK}/square.bundle" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "755")
  message(FATAL_ERROR "the rewritten bundle has the mode ${mode}, not 755")
endif()

# A file the user may not write is refused, though its folder would let the pack replace
# it. Root may write any file: as root, the pack runs as nobody, over root's file.
set(shared "${WORK}/shared")
file(MAKE_DIRECTORY "${shared}")
file(CHMOD "${shared}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
                                   WORLD_READ WORLD_WRITE WORLD_EXECUTE)
file(WRITE "${shared}/theirs.bundle" "theirs")
file(CHMOD "${shared}/theirs.bundle" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user)
if(uid STREQUAL "0")
  execute_process(COMMAND setpriv --reuid=65534 --regid=65534 --clear-groups true RESULT_VARIABLE cannot)
  if(cannot)
    message("skipped: a file the user may not write (running as root, and setpriv cannot drop to nobody)")
    set(as_user SKIP)
  else()
    set(as_user setpriv --reuid=65534 --regid=65534 --clear-groups)
  endif()
endif()
if(NOT as_user STREQUAL "SKIP")
  execute_process(COMMAND ${as_user} "${QVHOST}" pack "${world}" "${shared}/theirs.bundle"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(output "${out}${err}")
  expect_status(2 "pack over a file the user may not write")
  expect_lines("qvhost: cannot write ${shared}/theirs.bundle: Permission denied")
  file(READ "${shared}/theirs.bundle" left_as_it_was)
  if(NOT left_as_it_was STREQUAL "theirs")
    message(FATAL_ERROR "a file the user may not write was replaced")
  endif()
  expect_no_temporaries()
endif()

# A file-size limit below the bundle's size (in 512-byte blocks, as sh counts them).
file(WRITE "${WORK}/limited.bundle" "earlier")
execute_process(COMMAND sh -c "ulimit -f 1 && exec \"$0\" pack \"$1\" \"$2\"" "${QVHOST}" "${world}" "${WORK}/limited.bundle"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(output "${out}${err}")
expect_status(2 "pack under a file-size limit")
expect_lines("qvhost: cannot write ${WORK}/limited.bundle: File too large")
file(READ "${WORK}/limited.bundle" left_as_it_was)
if(NOT left_as_it_was STREQUAL "earlier")
  message(FATAL_ERROR "a failed write changed the earlier bundle")
endif()
expect_no_temporaries()

# The bundle through qvhost's own output and error. Each case, what@command@OUT@log, runs
# its command line under sh with $0 qvhost, $1 the world, $2 the log, $3 the file of the
# pack's other stream (where its line goes: the error, or the output where the error takes
# the bundle) and "$3-status" its exit status where a pipe hides it; then what the log must
# hold in hexadecimal, its earlier line included.
run_qvhost(pack "${world}" "${WORK}/named.bundle")
expect_status(0 "pack to a named file")
file(READ "${WORK}/named.bundle" bundle HEX)
file(SIZE "${WORK}/named.bundle" bundle_size)
set(earlier "an earlier line of the log\n")
string(HEX "${earlier}" earlier_hex)
set(packed_into "packed ${world} into")
set(streams
  "appended through /dev/stdout@\"$0\" pack \"$1\" /dev/stdout >> \"$2\" 2> \"$3\"@/dev/stdout@${earlier_hex}${bundle}"
  "appended through /dev/fd/1@\"$0\" pack \"$1\" /dev/fd/1 >> \"$2\" 2> \"$3\"@/dev/fd/1@${earlier_hex}${bundle}"
  "appended through its own name@\"$0\" pack \"$1\" \"$2\" >> \"$2\" 2> \"$3\"@${WORK}/stream.log@${earlier_hex}${bundle}"
  "written over through /dev/stdout@\"$0\" pack \"$1\" /dev/stdout > \"$2\" 2> \"$3\"@/dev/stdout@${bundle}"
  "through a pipe@{ \"$0\" pack \"$1\" /dev/stdout 2> \"$3\"\n echo $? > \"$3-status\"\n } | cat >> \"$2\"@/dev/stdout@${earlier_hex}${bundle}"
  "appended through /dev/stderr@\"$0\" pack \"$1\" /dev/stderr 2>> \"$2\" > \"$3\"@/dev/stderr@${earlier_hex}${bundle}")
foreach(case IN LISTS streams)
  string(REPLACE "@" ";" parts "${case}")
  list(GET parts 0 what)
  list(GET parts 1 command)
  list(GET parts 2 out)
  list(GET parts 3 expected)
  file(WRITE "${WORK}/stream.log" "${earlier}")
  file(REMOVE "${WORK}/stream-err" "${WORK}/stream-err-status")
  execute_process(COMMAND sh -c "${command}" "${QVHOST}" "${world}" "${WORK}/stream.log" "${WORK}/stream-err"
                  RESULT_VARIABLE status)
  if(EXISTS "${WORK}/stream-err-status")
    file(STRINGS "${WORK}/stream-err-status" status)
  endif()
  set(line "${packed_into} ${out}: ${bundle_size} bytes\n")
  file(READ "${WORK}/stream-err" output)
  expect_status(0 "pack ${what}")
  if(NOT output STREQUAL line)
    message(FATAL_ERROR "pack ${what}: its error output is \"${output}\", not \"${line}\"")
  endif()
  file(READ "${WORK}/stream.log" log HEX)
  if(NOT log STREQUAL expected)
    file(SIZE "${WORK}/stream.log" size)
    message(FATAL_ERROR "pack ${what}: the log holds ${size} bytes, not its earlier line and the bundle")
  endif()
  expect_no_temporaries()
endforeach()

# A file the pack reads, open on the output, is refused with nothing appended.
execute_process(COMMAND sh -c "\"$0\" pack \"$1\" /dev/stdout >> \"$1/world.json\"" "${QVHOST}" "${world}"
                ERROR_VARIABLE output RESULT_VARIABLE status)
expect_status(2 "pack through /dev/stdout into world.json")
expect_lines("qvhost: cannot write /dev/stdout: it is world.json${read_by_pack}")
file(READ "${world}/world.json" after)
if(NOT after STREQUAL manifest)
  message(FATAL_ERROR "a pack refused on its output changed world.json")
endif()
file(REMOVE_RECURSE "${WORK}")
