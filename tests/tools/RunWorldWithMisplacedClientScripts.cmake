# A client script meets the server only through a behaviour of its scene. The crowded
# world's "networkIdInScene" lies past the ids its scene's chunk takes, on the crate the
# server makes later: the packer refuses it before anything runs (exit 2). A copy whose
# client scripts name the yard's game object and its transform runs, each reported as an
# error of the run (exit 1) and not run, while the one that names the spawner runs; a
# yard of a megabyte's name is named cut, by the packer as by the client host.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/crowded -DWORK=scratch/dir -P RunWorldWithMisplacedClientScripts.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

run_qvhost(world "${WORLD}")
expect_status(2 "world crowded")
expect_lines("qvhost: client/Watcher.luau: its \"networkIdInScene\" 3 lies past the 3 network ids Yard.world.luau takes")
expect_no_lines("[server]")

file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLD}/" DESTINATION "${WORK}")
file(READ "${WORK}/world.json" manifest)
string(JSON manifest SET "${manifest}" clientScripts [=[[
  { "file": "client/Watcher.luau", "scene": "Yard.world.luau", "networkIdInScene": 0 },
  { "file": "client/Watcher.luau", "scene": "Yard.world.luau", "networkIdInScene": 1 },
  { "file": "client/Watcher.luau", "scene": "Yard.world.luau", "networkIdInScene": 2 }
]]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}")
file(REMOVE_RECURSE "${WORK}")
expect_status(1 "world crowded, naming the yard")
expect_lines(
  "[client 1 host] error: network id 129 is the game object \"Yard\" on the server, so client/Watcher.luau is not run: a client script's \"networkIdInScene\" must name a behaviour of its scene on the server"
  "[client 1 host] error: network id 130 is the transform of \"Yard\" on the server, so client/Watcher.luau is not run"
  "[client 1 host] runs client/Watcher.luau in scene 128 (network id 131)"
  "[client 1] watcher: still here"
  "60 frames of ")
expect_no_lines("(network id 129)" "(network id 130)")

file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLD}/" DESTINATION "${WORK}")
file(READ "${WORK}/Yard.world.luau" chunk)
string(REPLACE "OP_G(\"Yard\"" "OP_G(string.rep(\"Y\", 2^20)" chunk "${chunk}")
file(WRITE "${WORK}/Yard.world.luau" "${chunk}")
string(REPEAT "Y" 200 cut)
set(yard "the game object \"${cut}... (1048376 more bytes)\"")
string(JSON manifest SET "${manifest}" clientScripts 0 counterpart "\"Spawner\"")
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(pack "${WORK}" "${WORK}.bundle")
expect_status(2 "pack crowded, its yard of a long name disagreeing with its watcher")
expect_lines("qvhost: client/Watcher.luau: its \"networkIdInScene\" 0 is not where its \"counterpart\" Spawner is in Yard.world.luau: it is ${yard}")
string(JSON manifest REMOVE "${manifest}" clientScripts 0 counterpart)
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}" --frames 5)
file(REMOVE_RECURSE "${WORK}")
expect_status(1 "world crowded, naming the yard of a long name")
expect_lines("[client 1 host] error: network id 129 is ${yard} on the server, so client/Watcher.luau is not run")
string(LENGTH "${output}" length)
if(length GREATER 100000)
  message(FATAL_ERROR "the output holds ${length} bytes: a name was not cut")
endif()
