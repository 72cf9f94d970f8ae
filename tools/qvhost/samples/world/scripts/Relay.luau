-- Relay: passes a wave from one player on to all the others. A client learns the event's
-- network id from the greeting each player gets on it when it connects.
local relay = Event.new("Relay")

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        relay:FireClient(player, "welcome", player.id)
    end)

    relay:Connect(function(sender)
        if sender == nil then
            return
        end
        print(string.format("relay: player %d waved, passing it on", sender.id))
        relay:FireAllOtherClients(sender, "wave", sender.id)
        Leaderboard.IncrementScoreForPlayer("waves", sender, 1, function(entry, err)
            if entry ~= nil then
                print(string.format("relay: %s has waved %d times, rank %d", entry.name, entry.score, entry.rank))
            end
        end)
    end)
end
