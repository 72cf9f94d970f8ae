# qvhost pack writes the bundle a world folder packs into, which qvhost world then runs (in
# the default scenario: a bundle carries none); a folder with mistakes is refused with
# every one of them in one run: the manifest's and the scenario's, each at its place, and
# every syntax error, each naming its source file and line.
#   cmake -DQVHOST=path/to/qvhost -DWORLDS=path/to/worlds -DWORK=scratch/dir -P PackWorldFolders.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

run_qvhost(pack "${WORLDS}/square" "${WORK}/square.bundle")
expect_status(0 "pack square")
expect_lines("packed ${WORLDS}/square into ${WORK}/square.bundle: ")
run_qvhost(world "${WORK}/square.bundle" --frames 30)
expect_status(0 "world square.bundle")
expect_lines("[server] keeper: Player 1 (player 1) came at 0.03 s wearing 0 items" "30 frames of ")

file(COPY "${WORLDS}/plain/" DESTINATION "${WORK}/broken")
file(WRITE "${WORK}/broken/scripts/Greeter.luau" "-- two lines first\n\nif true print('x') end\n")
file(WRITE "${WORK}/broken/Garden.world.luau" "local garden = OP_G(\n")
file(READ "${WORK}/broken/world.json" manifest)
string(JSON manifest SET "${manifest}" classes 0 [=[{ "name": "Greeter", "scriptabel": true }]=])
string(JSON manifest SET "${manifest}" scenario [=[{ "frames": 10, "purchase": [],
  "chat": [{ "frame": 11, "player": 1, "channel": "Lobby", "text": "late" }] }]=])
file(WRITE "${WORK}/broken/world.json" "${manifest}")
foreach(command pack world)
  if(command STREQUAL pack)
    run_qvhost(pack "${WORK}/broken" "${WORK}/broken.bundle")
  else()
    run_qvhost(world "${WORK}/broken")
  endif()
  expect_status(2 "${command} broken")
  expect_lines(
    "qvhost: world.json: classes[0]: unknown key \"scriptabel\" (did you mean \"scriptable\"?)"
    "qvhost: world.json: scenario: unknown key \"purchase\" (did you mean \"purchases\"?)"
    "qvhost: world.json: scenario.chat[0]: has a \"frame\" that is not a whole number from 1 to the scenario's \"frames\""
    "qvhost: Garden.world.luau:2: Expected identifier when parsing expression, got <eof>"
    "qvhost: scripts/Greeter.luau:3: Expected 'then' when parsing if statement, got 'print'")
endforeach()
if(EXISTS "${WORK}/broken.bundle")
  message(FATAL_ERROR "a folder that does not pack left a bundle behind")
endif()
file(REMOVE_RECURSE "${WORK}")
