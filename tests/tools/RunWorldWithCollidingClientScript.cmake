# A client script whose "networkIdInScene" falls on an object the server makes in its
# scene: the host reports the collision as an error of the run (exit 1) instead of losing
# the object silently, and the object's destruction leaves the script alone.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/crowded -P RunWorldWithCollidingClientScript.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

run_qvhost(world "${WORLD}")
expect_status(1 "world crowded")
expect_lines(
  "[server] spawner: crate 132 for Ada"
  "[client 1 host] error: network id 132 is held by client/Watcher.luau, so object 132 (Prefabs/Crate.prefab) is not made: a client script's \"networkIdInScene\" falls on an object the server makes in the scene"
  "[server] spawner: crate 132 taken away"
  "[client 1] watcher: still here"
  "60 frames of ")
expect_no_lines("destroys object 132")
