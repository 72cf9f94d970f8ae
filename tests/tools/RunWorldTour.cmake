# A player sent from scene to scene through qvhost: its client holds the world scene and
# the one scene besides it that the player is in. The scene it is sent from goes (its
# client scripts get OnDisable and OnDestroy), unless that is the world scene; a return
# loads it anew; and a scene the server unloads after the player left it is gone already.
# A world-scene script that still holds the arena's script and object finds them
# destroyed, and the arena gate's calls to every client while its player is elsewhere are
# kept from the client and told as lost to the closed scene. A full collection after every frame changes
# nothing.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/worlds/tour -P RunWorldTour.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

run_qvhost(world "${WORLD}")
expect_status(0 "world tour")
set(arenaGoes
  "[client 1 host] unloads scene 132 (Scenes/Arena.scene)\n"
  "[client 1] torch: OnDisable after ")
set(torchComes
  "[client 1] torch: script\n[client 1] torch: Awake\n[client 1] torch: OnEnable\n"
  "[client 1] torch: Start\n[client 1] lamp: holds the arena's script\n")
set(heldGone
  "[client 1] lamp: the arena's script reads: expected 'LuaBehaviour', got nil\n"
  "[client 1] lamp: the arena's object reads: expected 'GameObject', got nil\n")
expect_lines_in_order(
  "[server] director: to the arena\n[client 1 host] loads Scenes/Arena.scene and reports it loaded\n"
  ${torchComes}
  "[client 1] torch: ping "
  # moved between two loaded scenes
  "[server] director: to the hall\n"
  ${arenaGoes}
  "[client 1] torch: OnDestroy\n[client 1 host] loads Scenes/Hall.scene and reports it loaded\n"
  ${heldGone}
  "[client 1] bell: script\n[client 1] bell: OnEnable\n"
  # moved out and back: the arena comes anew, its script run again
  "[server] director: to the arena\n[client 1 host] unloads scene 136 (Scenes/Hall.scene)\n"
  "[client 1] bell: OnDisable\n[client 1] bell: OnDestroy\n"
  "[client 1 host] loads Scenes/Arena.scene and reports it loaded\n"
  ${torchComes}
  "[client 1] torch: ping "
  # back to the world scene, which stays; then the server unloads the arena
  "[server] director: to the lobby\n"
  ${arenaGoes}
  "[client 1 host] loads Worlds/Lobby.world and reports it loaded\n"
  ${heldGone}
  "[server] director: arena unloaded\n"
  "[client 1] lamp: OnDisable\n34 frames of ")
# What the arena fires while its player is elsewhere is lost to the closed scene, once
# warned of and counted, never to a script that let go.
expect_lines(
  "[server host] warning: firings of event \"Ping\" (network id 2158290804) reach no object on client 1: the scene it belongs to (scene 132) is not loaded there"
  "[server host] warning: 3 firings of event \"Ping\" (network id 2158290804) reached no object on client 1: the scene it belongs to (scene 132) is not loaded there")
expect_no_lines("error" "no script holds it there" "no script there made")

# The arena goes twice, each time the player is sent from it, and the server's unloading
# of it finds nothing more to take; its calls reach the client only while it is shown.
foreach(check "unloads scene 132=2" "torch: script=2" "torch: OnDestroy=2" "lamp: OnDisable=1")
  string(REPLACE "=" ";" check "${check}")
  list(GET check 0 line)
  list(GET check 1 expected)
  string(REGEX MATCHALL "${line}" found "${output}")
  list(LENGTH found count)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "${line} is in the output ${count} times, not ${expected}")
  endif()
endforeach()
foreach(away "director: to the hall.*director: to the arena" "director: to the lobby.*$")
  string(REGEX MATCH "${away}" elsewhere "${output}")
  string(FIND "${elsewhere}" "torch: ping" heard)
  if(NOT heard EQUAL -1)
    message(FATAL_ERROR "the arena's calls reached the client while it was away: ${elsewhere}")
  endif()
endforeach()

set(plain "${output}")
run_qvhost(world "${WORLD}" --gc-every-frame)
if(NOT status EQUAL 0 OR NOT output STREQUAL plain)
  message("${output}")
  message(FATAL_ERROR "with --gc-every-frame qvhost exited with ${status} and printed other lines")
endif()
