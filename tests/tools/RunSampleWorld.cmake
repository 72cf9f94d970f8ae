# Runs the sample world through qvhost and checks that it ran: no error logged by the
# server or a client (the exit code) and the lines that show each part of it at work,
# from the server's scripts and from each player's client: its scripts ("[client N]")
# and its host ("[client N host]"). A full collection after every frame changes nothing:
# the sample keeps what it makes, so no traffic reaches nothing.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/world -P RunSampleWorld.cmake
execute_process(COMMAND "${QVHOST}" world "${WORLD}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qvhost exited with ${status}: ${errors}")
endif()

set(expected
  "300 frames of "
  "Welcome"
  "server state:"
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
  # each client's welcome and the other player, seen by its host and by its scripts
  "[client 1 host] welcomed as player 1 with "
  "[client 2 host] welcomed as player 2 with "
  "[client 1 host] learns of player 2"
  "[client 2 host] learns of player 1"
  "[client 1] players: Player 1 (player 1), this client's own"
  "[client 1] players: Player 2 (player 2)\n"
  "[client 2] players: Player 2 (player 2), this client's own"
  "[client 2] players: Player 1 (player 1)\n"
  # the scene handshake, the plaza's state with its objects and the client scripts it runs
  "[client 1 host] loads Worlds/Plaza.world and reports it loaded"
  "[client 1 host] state of scene "
  "[client 1 host] runs client/Relay.luau in scene "
  "[client 2 host] runs client/Director.luau in scene "
  "[client 2 host] makes object "
  # the values of the plaza's Director, followed by each client's counterpart
  "[client 1] director: players present 1 -> 2"
  "[client 2] director: players present 1 -> 2"
  "[client 1] director: the world is up 5 s"
  "ValueChanged"
  # the relay event, both ways: the server greets each client's script, the scripts wave
  "[client 1] relay: welcome from player 1"
  "[client 2] relay: welcome from player 2"
  "[client 1] relay: waves"
  "[server] relay: player 1 waved, passing it on"
  "[client 2] relay: wave from player 1"
  "[client 2] relay: waves"
  "[server] relay: player 2 waved, passing it on"
  "[client 1] relay: wave from player 2"
  # the remote function, both ways
  "[client 1] relay: the server asks: what brings you here?"
  "[server] relay: player 1 answers: the fountain"
  "[server] relay: player 2 asks: where am I?"
  "[client 2] relay: the server answers: the plaza, Player 2"
  # the scene handshake of the arena
  "[server] director: opened Arena and sent player 2 there"
  "[client 2 host] loads Scenes/Arena.scene and reports it loaded"
  "[server] arena: player 2 arrived, 1 in the arena"
  "[server] mover started: Platform (speed 2, range 1.5)"
  # the outfits and the pet of the join envelopes, read by a script
  "[server] wardrobe: player 1 wears 2 items (straw-hat, red-scarf): CharacterOutfit.new({CharacterClothing.new(\"straw-hat\",1,0),CharacterClothing.new(\"red-scarf\",2,0),},\"\",true)"
  "[server] wardrobe: player 1 brings its pet Rex (dog_rex)"
  "[server] wardrobe: player 2 wears 1 item (boots): "
  # characters given by the scenes' scripts, announced to the players of their scene and
  # found by the clients' scripts
  "[server] avatars: player 1 plays avatar "
  "[server] avatars: player 2 plays avatar "
  "[client 1 host] player 1's character is object "
  "[client 1 host] player 2's character is object "
  "[client 1] players: Player 1's character is object "
  "[client 2] players: Player 1's character is object "
  "CharacterChanged"
  # the gold the wallet paid, told to the player's client
  "[client 1 host] received 25 gold"
  # the lobby: its id learned from the welcome and the chat messages, text both ways
  "[server] Player 1 talks in Lobby"
  "[server] Player 2 talks in Lobby"
  "[client 1 host] learns of channel \"Lobby\""
  "[client 2 host] was added to \"Lobby\""
  "[client 1 host] types in \"Lobby\": hello, lobby"
  "[server] Player 1 in Lobby: hello, lobby"
  "[client 2 host] chat in \"Lobby\" from player 1: hello, lobby"
  "[server] Player 2 in Lobby: hi, player 1"
  "[client 1 host] chat in \"Lobby\" from player 2: hi, player 1"
  # whispers, to the other player only
  "[client 1 host] whispers to player 2: meet me at the fountain"
  "[client 2 host] whisper from player 1: meet me at the fountain"
  "[client 1 host] whisper from player 2: on my way"
  # the visits kept in the stand-in back end's storage, and the world event sent to itself
  "[server] ledger: Player 1's visits on record: 0 (None)"
  "[back end] request "
  "SetValue \"user-1/visits\" = 1: stored as version 1"
  "[server] ledger: Player 2's visit counted (None)"
  "[server] ledger: Player 1's visits on record now: 1"
  "[server] ledger: the back end took the arrival of Player 1 (code 0)"
  "[server] ledger: world event arrival: Player 2 arrived in Plaza"
  # the waves counted on a leaderboard of the stand-in back end, and the purchase it reports
  "[server] relay: Player 1 has waved 1 times, rank 1"
  "(ModifyLeaderboardEntry): waves: Player 2 now at 1, rank 2"
  "[server] shop: Player 1 bought wave_skip (purchase1)"
  "(AcknowledgePurchase): purchase purchase1 acknowledged as delivered"
  "[server] scoreboard: 1. Player 1, 1 waves")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${line}")
  endif()
endforeach()

# Player 2's avatar of the arena is announced to the arena's players: player 2, and not
# player 1, who stayed in the plaza; player 2's client script finds it.
string(REGEX MATCH "avatars: player 2 plays avatar ([0-9]+) in Arena" arenaAvatar "${output}")
if(NOT arenaAvatar)
  message(FATAL_ERROR "missing from the output: player 2's avatar in the arena")
endif()
string(FIND "${output}" "[client 2 host] player 2's character is object ${CMAKE_MATCH_1}\n" toArena)
string(FIND "${output}" "[client 1 host] player 2's character is object ${CMAKE_MATCH_1}\n" toPlaza)
string(FIND "${output}" "[client 2] players: Player 2's character is object ${CMAKE_MATCH_1}\n" seen)
if(toArena EQUAL -1 OR NOT toPlaza EQUAL -1 OR seen EQUAL -1)
  message(FATAL_ERROR "the arena's character ${CMAKE_MATCH_1} must be announced to player 2 alone")
endif()

# Each client runs each of its plaza's scripts once, however often the plaza's state
# arrives: one wave per player.
foreach(player 1 2)
  string(REGEX MATCHALL "\\[client ${player}\\] relay: waves" waves "${output}")
  list(LENGTH waves count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "client ${player} waved ${count} times, not once")
  endif()
endforeach()

string(FIND "${output}" "reach no object" lost)
if(NOT lost EQUAL -1)
  message(FATAL_ERROR "traffic reached no object")
endif()
execute_process(COMMAND "${QVHOST}" world "${WORLD}" --gc-every-frame
                OUTPUT_VARIABLE collected ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT collected STREQUAL output)
  message("${collected}")
  message(FATAL_ERROR "with --gc-every-frame qvhost exited with ${status} and printed other lines: ${errors}")
endif()
