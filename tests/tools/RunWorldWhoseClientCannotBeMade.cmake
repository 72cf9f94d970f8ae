# A player whose client cannot be made stays out of the world, and the run goes on without
# it. Under a limit of the process's address space (ulimit -v), the hoarder world's server
# script takes all the memory it can get just before player 2 joins: player 2's VM cannot
# be made, an error of the run (exit 1), while player 1 plays on and player 3, who joins
# once the collector has freed that memory, plays too.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/hoarder -P RunWorldWhoseClientCannotBeMade.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

# About 100 MB: well past what the run needs, well short of the 256 MiB the script may hold.
execute_process(COMMAND sh -c "ulimit -v 100000 && exec \"$0\" world \"$1\"" "${QVHOST}" "${WORLD}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(output "${out}${err}")
expect_status(1 "world hoarder")
expect_lines(
  "[server] hoarder: holding memory\n[client 2 host] joins at frame 5\n"
  "[client 2] error: the VM could not be created: not enough memory\n"
  "[client 2 host] error: no VM was created\n[client 2 host] stays out of the world\n"
  "[client 3 host] joins at frame 240\n[server] hoarder: hello, Cy"
  "[client 3 host] welcomed as player 3"
  "250 frames of ")
expect_no_lines("hoarder: hello, Bo" "[client 2 host] welcomed" "learns of player 2")
