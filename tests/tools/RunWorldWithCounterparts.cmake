# A client script may name its counterpart's class instead of counting network ids. In a
# copy of the crowded world, one names the yard's Spawner and runs under the spawner's id;
# one names a class the yard has no behaviour of, and one whose two keys disagree, are
# refused before anything runs (exit 2).
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/crowded -DWORK=scratch/dir -P RunWorldWithCounterparts.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

function(run_with_client_scripts scripts)
  file(REMOVE_RECURSE "${WORK}")
  file(COPY "${WORLD}/" DESTINATION "${WORK}")
  file(READ "${WORK}/world.json" manifest)
  string(JSON manifest SET "${manifest}" clientScripts "${scripts}")
  file(WRITE "${WORK}/world.json" "${manifest}")
  run_qvhost(world "${WORK}" --frames 60)
  file(REMOVE_RECURSE "${WORK}")
  set(output "${output}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

run_with_client_scripts([=[[{ "file": "client/Watcher.luau", "scene": "Yard.world.luau", "counterpart": "Spawner" }]]=])
expect_status(0 "world crowded, its watcher the Spawner's counterpart")
expect_lines("[client 1 host] runs client/Watcher.luau in scene 128 (network id 131)" "[client 1] watcher: still here")

run_with_client_scripts([=[[{ "file": "client/Watcher.luau", "scene": "Yard.world.luau", "counterpart": "Crate" }]]=])
expect_status(2 "world crowded, its watcher the counterpart of no behaviour")
expect_lines("qvhost: client/Watcher.luau: its \"counterpart\" Crate is no behaviour of Yard.world.luau: give its place with \"networkIdInScene\" instead")
expect_no_lines("[server]")

run_with_client_scripts([=[[{ "file": "client/Watcher.luau", "scene": "Yard.world.luau", "counterpart": "Spawner", "networkIdInScene": 1 }]]=])
expect_status(2 "world crowded, its watcher's keys disagreeing")
expect_lines("qvhost: client/Watcher.luau: its \"networkIdInScene\" 1 is not where its \"counterpart\" Spawner is in Yard.world.luau: it is the transform of \"Yard\"")
expect_no_lines("[server]")

# A yard whose chunk loops while it is laid out (a stand-in's name is no text) is reported,
# and the world runs, its watcher's network id checked at run time only.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLD}/" DESTINATION "${WORK}")
file(READ "${WORK}/Yard.world.luau" chunk)
file(WRITE "${WORK}/Yard.world.luau" "while type(OP_P.name) ~= \"string\" do end\n${chunk}")
file(READ "${WORK}/world.json" manifest)
string(JSON manifest SET "${manifest}" clientScripts 0 networkIdInScene 2)
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}" --frames 10)
file(REMOVE_RECURSE "${WORK}")
expect_status(0 "world crowded, its yard looping while laid out")
expect_lines("qvhost: warning: Yard.world.luau: its chunk did not finish while being laid out"
             "[client 1 host] runs client/Watcher.luau in scene 128 (network id 131)")

# What pack says of a counterpart it cannot find: the chunk's own error at its line, the
# bound it ran past, a "networkIdInScene" only where a library refused what a server
# would have answered (the error names it), and a class of the scene near the one named.
set(cannot_be_found "qvhost: client/Watcher.luau: its \"counterpart\" Spawner cannot be found: the chunk of its scene")
# A loop of library calls runs past the layout's time however fast the machine.
set(spin "while true do pcall(string.rep, 'x', 1e6) end")
# The bound's seconds are the build's own (the sanitizer's are longer).
set(time "it ran past the layout's ")
set(cases
  "error('the yard is not built yet')|Spawner|${cannot_be_found} raises: Yard.world.luau:1: the yard is not built yet"
  "local layer = math.floor(OP_P.layer)|Spawner|${cannot_be_found} does not run through without a server (Yard.world.luau:1: invalid argument #1 to 'floor' (number expected, got OP_P.layer)), so it needs a \"networkIdInScene\""
  "\nlocal crates = string.rep('x', Game.GetServer().crates)|Spawner|${cannot_be_found} does not run through without a server (Yard.world.luau:2: invalid argument #2 to 'rep' (number expected, got Game.GetServer().crates)), so it needs a \"networkIdInScene\""
  "${spin}|Spawner|qvhost: warning: Yard.world.luau: its chunk did not finish while being laid out: ${time}|${cannot_be_found} did not finish while being laid out: ${time}"
  "-- as it was|Spawnr|qvhost: client/Watcher.luau: its \"counterpart\" Spawnr is no behaviour of Yard.world.luau (did you mean Spawner?): give its place with \"networkIdInScene\" instead")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 head)
  list(GET parts 1 counterpart)
  list(SUBLIST parts 2 -1 lines)
  file(REMOVE_RECURSE "${WORK}")
  file(COPY "${WORLD}/" DESTINATION "${WORK}")
  file(READ "${WORK}/Yard.world.luau" chunk)
  file(WRITE "${WORK}/Yard.world.luau" "${head}\n${chunk}")
  file(READ "${WORK}/world.json" manifest)
  string(JSON manifest SET "${manifest}" clientScripts
         "[{ \"file\": \"client/Watcher.luau\", \"scene\": \"Yard.world.luau\", \"counterpart\": \"${counterpart}\" }]")
  file(WRITE "${WORK}/world.json" "${manifest}")
  run_qvhost(pack "${WORK}" "${WORK}.bundle")
  file(REMOVE_RECURSE "${WORK}")
  expect_status(2 "pack crowded, its yard beginning with ${head}")
  expect_lines(${lines})
  if(EXISTS "${WORK}.bundle")
    message(FATAL_ERROR "a refused pack wrote ${WORK}.bundle")
  endif()
endforeach()
