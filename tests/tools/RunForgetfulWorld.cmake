# A world whose scripts keep an event, a remote function and a value only in locals that
# nothing reads: the server's event and remote function, and the client's value. Without
# collections it works and qvhost reports nothing; with --gc-every-frame the first
# collection takes all three, and qvhost warns of each stream once, from the side that
# sends it, as it starts, then counts in its summary exactly the messages that the run
# without collections delivered. --gc-every-frame and --frames go in either order, once
# each.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/forgetful -P RunForgetfulWorld.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

# How often the pattern matches the output, in the caller's variable.
function(count_matches pattern variable)
  string(REGEX MATCHALL "${pattern}" matches "${output}")
  list(LENGTH matches count)
  set(${variable} ${count} PARENT_SCOPE)
endfunction()

run_qvhost(world "${WORLD}")
expect_status(0 "world forgetful")
expect_no_lines("reach no object" "reached no object")
count_matches("\\[server\\] beacon: ping from Ada" pings)
count_matches("\\[client 1\\] beacon: the server answers pong" answers)
count_matches("\\[client 1\\] beacon: score [0-9]+" scores)
if(pings EQUAL 0 OR answers EQUAL 0 OR scores EQUAL 0)
  message(FATAL_ERROR "the world delivers nothing even without collections")
endif()

set(ping "firings of event \"Ping\" \\(network id [0-9]+\\) reach")
set(ask "calls of remote function \"Ask\" \\(network id [0-9]+\\) reach")
set(score "changes of value \"Score\" \\(network id [0-9]+\\) reach")
set(onServer "no object on the server: no script holds it there\n")
set(onClient "no object on client 1: no script holds it there\n")
foreach(order "--gc-every-frame;--frames;60" "--frames;60;--gc-every-frame")
  run_qvhost(world "${WORLD}" ${order})
  expect_status(0 "world forgetful ${order}")
  expect_no_lines("[server] beacon: ping" "[client 1] beacon: the server answers" "[client 1] beacon: score")
  # As each stream starts, once, before the run's end; then its count in the summary.
  foreach(started "\\[client 1 host\\] warning: ${ping} ${onServer}"
                  "\\[client 1 host\\] warning: ${ask} ${onServer}"
                  "\\[server host\\] warning: ${score} ${onClient}")
    count_matches("${started}" count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "warned ${count} times, not once, as it started: ${started}")
    endif()
  endforeach()
  string(FIND "${output}" "60 frames of " end)
  string(REGEX MATCH "\\[client 1 host\\] warning: ${ping}" first "${output}")
  string(FIND "${output}" "${first}" at)
  if(at EQUAL -1 OR at GREATER end)
    message(FATAL_ERROR "the first lost ping is not warned of before the run's end")
  endif()
  foreach(total "\\[client 1 host\\] warning: ${pings} ${ping}ed ${onServer}"
                "\\[client 1 host\\] warning: ${answers} ${ask}ed ${onServer}"
                "\\[server host\\] warning: ${scores} ${score}ed ${onClient}")
    count_matches("${total}" count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "missing from the summary: ${total}")
    endif()
  endforeach()
endforeach()

foreach(wrong "--gc-every-frame;--gc-every-frame" "--frames;10;--frames;10" "--gc-every-frame;--frames"
              "--collect")
  run_qvhost(world "${WORLD}" ${wrong})
  expect_status(2 "world forgetful ${wrong}")
  expect_lines("usage: qvhost run FILE.luau")
endforeach()
