# Runs the sample world through qvhost and checks that it ran: no error logged (the exit
# code) and the lines that show each part of it at work, from the scripts and from the
# simulated players' side.
#   cmake -DQVHOST=path/to/qvhost -DWORLD=path/to/world -P RunSampleWorld.cmake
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
  "ValueChanged"
  # the outfits and the pet of the join envelopes, read by a script
  "[server] wardrobe: player 1 wears 2 items (straw-hat, red-scarf): CharacterOutfit.new({CharacterClothing.new(\"straw-hat\",1,0),CharacterClothing.new(\"red-scarf\",2,0),},\"\",true)"
  "[server] wardrobe: player 1 brings its pet Rex (dog_rex)"
  "[server] wardrobe: player 2 wears 1 item (boots): "
  # characters given by the scenes' scripts, announced to the players of their scene
  "[server] avatars: player 1 plays avatar "
  "[server] avatars: player 2 plays avatar "
  "[player 1] player 1's character is object "
  "[player 1] player 2's character is object "
  "CharacterChanged"
  # the lobby: its id learned from the welcome and the chat messages, text both ways
  "[server] Player 1 talks in Lobby"
  "[server] Player 2 talks in Lobby"
  "[player 1] learns of channel \"Lobby\""
  "[player 2] was added to \"Lobby\""
  "[player 1] says in \"Lobby\": hello, lobby"
  "[server] Player 1 in Lobby: hello, lobby"
  "[player 2] chat in \"Lobby\" from player 1: hello, lobby"
  "[server] Player 2 in Lobby: hi, player 1"
  "[player 1] chat in \"Lobby\" from player 2: hi, player 1"
  # whispers, to the other player only
  "[player 1] whispers to player 2: meet me at the fountain"
  "[player 2] whisper from player 1: meet me at the fountain"
  "[player 1] whisper from player 2: on my way"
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
# player 1, who stayed in the plaza.
string(REGEX MATCH "avatars: player 2 plays avatar ([0-9]+) in Arena" arenaAvatar "${output}")
if(NOT arenaAvatar)
  message(FATAL_ERROR "missing from the output: player 2's avatar in the arena")
endif()
string(FIND "${output}" "[player 2] player 2's character is object ${CMAKE_MATCH_1}\n" toArena)
string(FIND "${output}" "[player 1] player 2's character is object ${CMAKE_MATCH_1}\n" toPlaza)
if(toArena EQUAL -1 OR NOT toPlaza EQUAL -1)
  message(FATAL_ERROR "the arena's character ${CMAKE_MATCH_1} must be announced to player 2 alone")
endif()
