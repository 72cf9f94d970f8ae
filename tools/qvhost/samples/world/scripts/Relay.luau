-- Relay: passes a wave from one player on to all the others. It greets each player as it
-- arrives in the plaza, on the relay event and with a question on the "Greeting" remote
-- function, which the player's client answers; clients ask the same function back.
local relay = Event.new("Relay")
local greeting = RemoteFunction.new("Greeting")

function self:Awake()
    scene.PlayerJoined:Connect(function(_, player)
        relay:FireClient(player, "welcome", player.id)
        greeting:InvokeClient(player, "what brings you here?", function(answer)
            print(string.format("relay: player %d answers: %s", player.id, tostring(answer)))
        end)
    end)

    greeting.OnInvokeServer = function(player, question)
        print(string.format("relay: player %d asks: %s", player.id, tostring(question)))
        return "the plaza, " .. player.name
    end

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
