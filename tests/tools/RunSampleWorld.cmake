# Runs the sample world through qvhost and checks that it ran: no error logged (the exit
# code) and the lines that show each part of it at work. With OBJECT_TREE off only the
# host's side is checked (the folder packed, the players joined and welcomed, the dump),
# which is all a server without its object tree shows.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/world [-DOBJECT_TREE=ON] -P RunSampleWorld.cmake
execute_process(COMMAND "${QVHOST}" world "${WORLD}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qvhost exited with ${status}: ${errors}")
endif()

set(expected
  "[player 1] welcomed with "
  "[player 2] welcomed with "
  "300 frames of "
  "Welcome"
  "server state:")
if(OBJECT_TREE)
  list(APPEND expected
    # the scriptable-object asset, loaded when the server is created
    "[server] settings loaded: speed 2, range 1.5"
    # the world scene's behaviours, with the asset's fields
    "[server] director started"
    "[server] mover started: Fountain (speed 2, range 1.5)"
    "[server] mover started: Lantern (speed 2, range 1.5)"
    "[server] director: player 2 arrived, 2 present"
    # transforms moved by Update
    "[server] Fountain at frame 100: "
    "[server] Lantern at frame 200: "
    # the relay event, both ways
    "[player 1] waves on the relay"
    "[server] relay: player 1 waved, passing it on"
    "[player 2] received a wave on the relay"
    "[server] relay: player 2 waved, passing it on"
    "[player 1] received a wave on the relay"
    # the scene handshake
    "[server] director: opened Arena and sent player 2 there"
    "[player 2] loads a scene and reports it loaded"
    "[server] arena: player 2 arrived, 1 in the arena"
    "[server] mover started: Platform (speed 2, range 1.5)"
    # the networked values
    "ValueChanged")
endif()
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${line}")
  endif()
endforeach()
