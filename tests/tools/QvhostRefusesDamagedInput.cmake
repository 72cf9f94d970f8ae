# qvhost world refuses what is no world with the reason and exit 2, before anything runs:
# a bundle cut anywhere inside its header or its first record, one with no World entry
# (an archive cut right after its header, a zip whose manifest is "{}", a world cut after
# its first record),
# and files it cannot read whole: missing, a directory, or past its size bound
# (/dev/zero). qvhost run reads its script the same way.
#   cmake -DQVHOST=path/to/qvhost -DWORLDS=path/to/worlds -DPYTHON=python3 -DWORK=scratch/dir
#         -P QvhostRefusesDamagedInput.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The first bytes of a file, as a new file.
function(cut_file from length to)
  execute_process(COMMAND head -c ${length} "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot cut ${from}")
  endif()
endfunction()

# The little-endian 32-bit number at offset of a file.
function(read_int32 file offset result)
  file(READ "${file}" hex OFFSET ${offset} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
  math(EXPR value "0x${hex}")
  set(${result} ${value} PARENT_SCOPE)
endfunction()

run_qvhost(pack "${WORLDS}/square" "${WORK}/square.bundle")
expect_status(0 "pack square")

# A world whose first record is a scene: cut after that record, it has entries but no
# World entry (tools leave the end head off, so the cut cannot be seen).
file(MAKE_DIRECTORY "${WORK}/hall")
file(WRITE "${WORK}/hall/Hall.scene.luau" "return nil\n")
file(WRITE "${WORK}/hall/Main.world.luau" "return nil\n")
file(WRITE "${WORK}/hall/world.json" [=[{ "assets": [
  { "file": "Hall.scene.luau", "kind": "Scene", "id": "6c0000000000000000000a02", "path": "Scenes/Hall.scene" },
  { "file": "Main.world.luau", "kind": "World", "id": "6c0000000000000000000a01", "path": "Worlds/Main.world" }
] }]=])
run_qvhost(pack "${WORK}/hall" "${WORK}/hall.bundle")
expect_status(0 "pack hall")
read_int32("${WORK}/hall.bundle" 14 scene_size)
string(LENGTH "Scenes/Hall.scene" path_length)
math(EXPR scene_end "13 + 25 + 17 + 2 + ${path_length} + ${scene_size}")
cut_file("${WORK}/hall.bundle" ${scene_end} "${WORK}/no-world.bundle")

# The square's first record, its World entry, cut at every part: the header, the head,
# the id block, the path and the data.
read_int32("${WORK}/square.bundle" 14 world_size)
string(LENGTH "Worlds/Square.world" path_length)
math(EXPR world_end "13 + 25 + 17 + 2 + ${path_length} + ${world_size}")
math(EXPR in_path "13 + 25 + 17 + 2 + 3")
math(EXPR in_data "${world_end} - 1")
set(header_cut "the archive ends inside its header")
set(record_cut "the archive ends inside a record")
set(cuts "4|${header_cut}" "12|${header_cut}" "14|${record_cut}" "37|${record_cut}"
         "50|${record_cut}" "${in_path}|${record_cut}" "${in_data}|${record_cut}")
set(cases)
foreach(cut IN LISTS cuts)
  string(REPLACE "|" ";" parts "${cut}")
  list(GET parts 0 length)
  list(GET parts 1 reason)
  cut_file("${WORK}/square.bundle" ${length} "${WORK}/cut-${length}.bundle")
  list(APPEND cases "${WORK}/cut-${length}.bundle|[server] error: the world server could not be created: the bytes are no world bundle: ${reason}")
endforeach()

execute_process(COMMAND "${PYTHON}" -c
  "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n    z.writestr('.id', '{}')\n    z.writestr('Worlds/Main.world', 'x')"
  "${WORK}/empty-manifest.zip" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write the zip")
endif()

cut_file("${WORK}/square.bundle" 13 "${WORK}/header-only.bundle")
set(no_world " has no World entry, which the server loads as its world")
list(APPEND cases
  "${WORK}/header-only.bundle|qvhost: ${WORK}/header-only.bundle${no_world}"
  "${WORK}/empty-manifest.zip|qvhost: ${WORK}/empty-manifest.zip${no_world}"
  "${WORK}/no-world.bundle|qvhost: ${WORK}/no-world.bundle${no_world}"
  "${WORK}/missing.bundle|qvhost: cannot read ${WORK}/missing.bundle: No such file or directory"
  "/dev/zero|qvhost: cannot read /dev/zero: it holds more than the 256 MiB qvhost reads from a file")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 bundle)
  list(GET parts 1 line)
  run_qvhost(world "${bundle}")
  expect_status(2 "world ${bundle}")
  expect_lines("${line}")
  expect_no_lines("frames of")
endforeach()

foreach(script "${WORK}|Is a directory" "${WORK}/missing.luau|No such file or directory")
  string(REPLACE "|" ";" parts "${script}")
  list(GET parts 0 path)
  list(GET parts 1 reason)
  run_qvhost(run "${path}")
  expect_status(2 "run ${path}")
  expect_lines("qvhost: cannot read ${path}: ${reason}")
endforeach()

# The whole bundle still runs.
run_qvhost(world "${WORK}/square.bundle" --frames 2)
expect_status(0 "world square.bundle")
file(REMOVE_RECURSE "${WORK}")
