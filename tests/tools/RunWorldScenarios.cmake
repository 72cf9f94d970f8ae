# Worlds other than the sample, run through qvhost: one without a scenario runs the
# default one to a clean exit (two players who stay, 300 frames, nobody types or buys), and
# one with a scenario runs its frames, its players' joins, leaves and rejoins, its chat
# lines, whispers and purchases; --frames overrides the length, and the summary counts what
# it cut and names the first ten lines and purchases, with why. A chat line or whisper at a
# player's first frames waits until its client can type it; one the host cannot send (no
# channel of the name, a channel that takes no text or its player is not in, the other
# player away) fails the run. Frames at the top of the range are refused before the run.
#   cmake -DQVHOST=path/to/qvhost -DWORLDS=path/to/worlds -DWORK=scratch/dir -P RunWorldScenarios.cmake
include("${CMAKE_CURRENT_LIST_DIR}/QvhostChecks.cmake")

run_qvhost(world "${WORLDS}/plain")
expect_status(0 "world plain")
expect_lines(
  "[server] greeter: hello, Player 1"
  "[server] greeter: hello, Player 2"
  "300 frames of "
  "back-end answers still pending: 0")
expect_no_lines("joins at frame" "leaves at frame" "types in" "whispers to" "Payment")

run_qvhost(world "${WORLDS}/square")
expect_status(0 "world square")
expect_lines(
  # players 1 and 3 before the first frame, with their outfits and names
  "[server] keeper: Ada (player 1) came at 0.03 s wearing 2 items\n"
  "[server] keeper: Cy (player 3) came at 0.03 s wearing 0 items\n"
  # player 2 at frame 10, with its pet
  "[client 2 host] joins at frame 10\n[server] keeper: Bo (player 2) came at 0.33 s wearing 0 items with Tom"
  "[client 1 host] types in \"Square\": anyone here?"
  "[server] Ada in Square: anyone here?"
  "[client 3 host] chat in \"Square\" from player 1: anyone here?"
  "[client 2 host] whispers to player 1: psst, Ada"
  "[client 1 host] whisper from player 2: psst, Ada"
  # player 3 leaves at frame 30 and comes back at frame 50 with a new client
  "[client 3 host] leaves at frame 30\n[server] keeper: Cy (player 3) went"
  "[client 1 host] player 3 left"
  "[server] keeper: Bo bought coin_pack"
  "[client 3 host] joins at frame 50\n[server] keeper: Cy (player 3) came at 1.67 s"
  "[client 3 host] welcomed as player 3 with "
  "[server] Cy in Square: back again"
  "90 frames of "
  # the purchase reported at the last frame has not reached the world
  "back-end answers still pending: 1")
expect_no_lines("keeper: Ada bought")

run_qvhost(world "${WORLDS}/square" --frames 45)
expect_status(0 "world square --frames 45")
expect_lines("45 frames of 0.0333 s\nnot played: 1 chat line, 0 whispers, 1 purchase, 1 join, 0 leaves\n"
             "  player 3, past --frames 45: chat at frame 60 in \"Square\"\n"
             "  player 1, past --frames 45: purchase at frame 90 of \"coin_pack\"\nenvelopes popped"
             "[server] keeper: Bo bought coin_pack")
expect_no_lines("joins at frame 50" "back again")

# Lines typed at once: player 1 at the first frame, before the server has told its client
# of the channel, and to player 2 as it joins. Each waits for its client, in order; player
# 3 leaves before its client can type its line, and the run ends before player 4's can,
# and neither is played.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLDS}/square/" DESTINATION "${WORK}")
file(READ "${WORK}/world.json" manifest)
string(JSON manifest SET "${manifest}" scenario [=[{
  "frames": 20,
  "players": [{ "name": "Ada" }, { "name": "Bo", "joins": 5 }, { "name": "Cy", "joins": 5, "leaves": 6 },
              { "name": "Di", "joins": 20 }],
  "chat": [{ "frame": 1, "player": 1, "channel": "Square", "text": "first" },
           { "frame": 1, "player": 1, "channel": "Square", "text": "second" },
           { "frame": 5, "player": 3, "channel": "Square", "text": "never typed" },
           { "frame": 20, "player": 4, "channel": "Square", "text": "too soon" }],
  "whispers": [{ "frame": 5, "player": 1, "to": 2, "text": "welcome, Bo" }]
}]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}")
expect_status(0 "world square typing at once")
expect_lines(
  "[client 1 host] types in \"Square\": first\n[client 1 host] types in \"Square\": second"
  "[server] Ada in Square: first\n[server] Ada in Square: second"
  "[client 1 host] whispers to player 2: welcome, Bo"
  "[client 2 host] whisper from player 1: welcome, Bo"
  "20 frames of 0.0333 s\nnot played: 2 chat lines, 0 whispers, 0 purchases, 0 joins, 0 leaves\n"
  "  player 3 left at frame 6: chat at frame 5 in \"Square\"\n"
  "  player 4, still waiting as the run ended: chat at frame 20 in \"Square\"\nenvelopes popped")
expect_no_lines("error" "never typed" "too soon")

# The summary names the first ten lines and purchases it did not play in the order they
# were due (in a frame, each player's chat lines, then its whispers, then the purchases),
# and counts the rest.
string(JSON manifest SET "${manifest}" scenario [=[{
  "frames": 60,
  "players": [{ "name": "Ada" }, { "name": "Bo" }],
  "chat": [{ "frame": 50, "player": 2, "channel": "Square", "text": "a" },
           { "frame": 30, "player": 2, "channel": "Square", "text": "b" },
           { "frame": 30, "player": 1, "channel": "Square", "text": "c" },
           { "frame": 40, "player": 1, "channel": "Square", "text": "d" },
           { "frame": 40, "player": 1, "channel": "Square", "text": "e" },
           { "frame": 40, "player": 2, "channel": "Square", "text": "f" },
           { "frame": 60, "player": 1, "channel": "Square", "text": "g" }],
  "whispers": [{ "frame": 30, "player": 1, "to": 2, "text": "h" },
               { "frame": 45, "player": 2, "to": 1, "text": "i" }],
  "purchases": [{ "frame": 30, "player": 1, "product": "coin_pack" },
                { "frame": 55, "player": 2, "product": "gem" },
                { "frame": 20, "player": 2, "product": "hat" }]
}]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}" --frames 10)
expect_status(0 "world square with most of it past --frames")
expect_lines(
  "10 frames of 0.0333 s\nnot played: 7 chat lines, 2 whispers, 3 purchases, 0 joins, 0 leaves\n"
  "  player 2, past --frames 10: purchase at frame 20 of \"hat\"\n"
  "  player 1, past --frames 10: chat at frame 30 in \"Square\"\n"
  "  player 1, past --frames 10: whisper at frame 30 to player 2\n"
  "  player 2, past --frames 10: chat at frame 30 in \"Square\"\n"
  "  player 1, past --frames 10: purchase at frame 30 of \"coin_pack\"\n"
  "  player 1, past --frames 10: chat at frame 40 in \"Square\"\n"
  "  player 1, past --frames 10: chat at frame 40 in \"Square\"\n"
  "  player 2, past --frames 10: chat at frame 40 in \"Square\"\n"
  "  player 2, past --frames 10: whisper at frame 45 to player 1\n"
  "  player 2, past --frames 10: chat at frame 50 in \"Square\"\n"
  "  and 2 more\nenvelopes popped")

# A run may last to the largest frame; a player joining there cannot leave before it.
string(JSON manifest SET "${manifest}" scenario [=[{
  "frames": 2147483647,
  "players": [{ "joins": 2147483647, "leaves": -1 }]
}]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}")
expect_status(2 "world square with a join at the last frame")
expect_lines("qvhost: world.json: scenario.players[0]: has a \"leaves\" that is not a frame after its \"joins\"")

run_qvhost(world "${WORLDS}/square" --frames 0)
expect_status(2 "world square --frames 0")
expect_lines("qvhost: --frames needs a whole number from 1 to 2147483647, not 0")

# The plain world has no chat channel: a line typed there is an error of the run.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLDS}/plain/" DESTINATION "${WORK}")
file(READ "${WORK}/world.json" manifest)
string(JSON manifest SET "${manifest}" scenario [=[{
  "frames": 30,
  "players": [{}, {"leaves": 5}],
  "chat": [{"frame": 10, "player": 1, "channel": "Lobby", "text": "anyone?"}]
}]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}")
expect_status(1 "world plain with a scenario it cannot play")
expect_lines(
  "[client 1 host] error: cannot type in \"Lobby\": the server told of no channel of that name"
  "30 frames of ")

# A whisper to a player who is away at its frame is known before the run, as a purchase is.
string(JSON manifest SET "${manifest}" scenario whispers [=[[{"frame": 12, "player": 1, "to": 2, "text": "psst"}]]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}")
file(REMOVE_RECURSE "${WORK}")
expect_status(2 "world plain with a whisper to a player away")
expect_lines("qvhost: world.json: scenario.whispers[0]: has its \"to\" out of the world at its \"frame\"")
expect_no_lines("[server]")

# A line into a channel its player is not in, or into one that takes no text (whether the
# player is in it or not), is an error of the run, as one into a channel of no such name
# is; a name that differs only in case is pointed at. The lines the player may type are
# typed all the same.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLDS}/square/" DESTINATION "${WORK}")
file(READ "${WORK}/scripts/Keeper.luau" keeper)
file(WRITE "${WORK}/scripts/Keeper.luau" [=[
Chat:CreateChannel("Red", true, false, 1)
Chat:CreateChannel("Hush", false, false, 1)
local market = Chat:CreateChannel("Market", false, true, 1)
server.PlayerConnected:Connect(function(player) Chat:AddPlayerToChannel(market, player) end)
]=] "${keeper}")
file(READ "${WORK}/world.json" manifest)
string(JSON manifest SET "${manifest}" scenario [=[{
  "frames": 30,
  "players": [{ "name": "Ada" }, { "name": "Bo" }, { "name": "Cy" }],
  "chat": [{ "frame": 2, "player": 3, "channel": "Red", "text": "into the void" },
           { "frame": 2, "player": 2, "channel": "square", "text": "hello?" },
           { "frame": 2, "player": 1, "channel": "Market", "text": "one coin" },
           { "frame": 2, "player": 1, "channel": "Square", "text": "heard" },
           { "frame": 2, "player": 2, "channel": "Hush", "text": "shh" }]
}]=])
file(WRITE "${WORK}/world.json" "${manifest}")
run_qvhost(world "${WORK}")
file(REMOVE_RECURSE "${WORK}")
expect_status(1 "world square typing where it cannot")
expect_lines(
  "[client 3 host] error: cannot type in \"Red\": player 3 is not in that channel"
  "[client 2 host] error: cannot type in \"square\": the server told of no channel of that name (did you mean \"Square\"?)"
  "[client 1 host] error: cannot type in \"Market\": the channel takes no text"
  "[client 2 host] error: cannot type in \"Hush\": the channel takes no text"
  "[server] Ada in Square: heard")
expect_no_lines("into the void" "hello?" "one coin" "shh")

# The back end's lines name an error as the script's enum does, not by its wire byte, which
# means something else to another request.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLDS}/plain/" DESTINATION "${WORK}")
file(WRITE "${WORK}/scripts/Greeter.luau" [=[
function self:Awake()
    for _, user in { "user-1", "" } do
        Wallet.TransferGold(user, 5000, function(wallet, err) print("script reads " .. WalletError[err]) end)
    end
end
]=])
run_qvhost(world "${WORK}" --frames 10)
file(REMOVE_RECURSE "${WORK}")
expect_status(0 "world plain refused by the wallet")
expect_lines(
  "[back end] request 1 (WalletTransfer): refused 5000 gold to 'user-1': InsufficientResources"
  "[back end] request 2 (WalletTransfer): refused 5000 gold to '': UserNotFound"
  "[server] script reads InsufficientResources\n[server] script reads UserNotFound")
expect_no_lines("error 3" "error 4")

# One refusal of each other service: the back end's line ends in the name the script reads
# from its enum for the same answer. Two of them answer with the byte 4, which each request
# maps its own way. A storage update whose write loses to a plain write is refused as a
# concurrent modification and written again over the newer version.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${WORLDS}/plain/" DESTINATION "${WORK}")
file(WRITE "${WORK}/scripts/Greeter.luau" [=[
local function reads(label, enum)
    return function(...)
        local err = select(select("#", ...), ...)
        print(label .. " reads " .. enum[err])
    end
end

function self:Awake()
    Storage.SetValue("name", "x")
    Storage.IncrementValue("name", 1, reads("storage increment", StorageError))
    Storage.SearchValue("name", 10, "other", reads("storage search", StorageError))
    Storage.SetValue("count", 1)
    Storage.UpdateValue("count", function(count) return count + 1 end, reads("storage update", StorageError))
    Storage.SetValue("count", 10)
    Leaderboard.GetEntry("nowhere", "ada", reads("leaderboard", LeaderboardError))
    Moderation.Unban("nobody", reads("moderation", ModerationError))
    Payments.GetProduct("nothing", reads("payments", PaymentsError))
    HTTPClient.Request(HTTPRequest.new("example.org", HTTPMethod.GET), reads("http", HTTPError))
end
]=])
run_qvhost(world "${WORK}" --frames 20)
file(REMOVE_RECURSE "${WORK}")
expect_status(0 "world plain refused by every service")
set(refusals
  "storage increment" "(IncrementValue): IncrementValue \"name\" by 1: refused, \"x\" is no number" InvalidValue
  "storage search" "(SearchValue): SearchValue \"name\": refused, the cursor \"other\" is not one of its pages" CursorInvalid
  "leaderboard" "(GetLeaderboardEntry): refused: no leaderboard 'nowhere'" InvalidID
  "moderation" "(UnbanUser): unbanned refused: unknown user 'nobody'" InvalidUserId
  "payments" "(GetProduct): refused: unknown product 'nothing'" InvalidProductId
  "http" "(ExecuteHTTP): GET example.org: refused, the url names no scheme" InvalidURL)
while(refusals)
  list(POP_FRONT refusals label line name)
  expect_lines("${line}: ${name}\n" "[server] ${label} reads ${name}\n")
endwhile()
expect_lines(
  "(SetValue): SetValue \"count\" = 2 over version 1: refused, the key is at version 2: ConcurrentModification"
  "(SetValue): SetValue \"count\" = 11 over version 2: stored as version 3"
  "[server] storage update reads None")
expect_no_lines("error 3" "error 4")
