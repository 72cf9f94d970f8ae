# A kick through qvhost: the stand-in back end answers it, the world's callback and
# OnKick run, and at the next frame the host removes the player as a leave of the
# scenario would (its client goes, PlayerDisconnected fires, the others are told). The
# scenario's own leave of that player and its lines and purchases while away are not
# played, each named with the kick; its rejoin still is.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/worlds/hall -P RunWorldWithAKick.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

run_qvhost(world "${WORLD}")
expect_status(0 "world hall")
expect_lines_in_order(
  "[client 2 host] joins at frame 5\n[server] bouncer: Bo came in update 4\n"
  "[back end] request 1 (KickUser): kicked user-2\n"
  "[server] bouncer: kick answered None in update 8\n[server] bouncer: OnKick user-2 by nil\n"
  "[client 2 host] leaves at frame 10, kicked\n[client 2] guest: OnDisable\n"
  "[server] bouncer: Bo went in update 9\n"
  "[client 1 host] player 2 left\n"
  "[client 2 host] joins at frame 30\n[server] bouncer: Bo came in update 29\n"
  "[client 2 host] welcomed as player 2"
  "40 frames of 0.0333 s\nnot played: 1 chat line, 0 whispers, 1 purchase, 0 joins, 1 leave\n"
  "  player 2 was kicked at frame 10: purchase at frame 12 of \"pass\"\n"
  "  player 2 was kicked at frame 10: chat at frame 15 in \"Hall\"\n"
  # back in the world to the end
  "\"name\": \"Bo\"")
expect_no_lines("error" "leaves at frame 20" "types in")
