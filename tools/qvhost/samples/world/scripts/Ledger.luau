-- Ledger: counts each player's visits in the back end's storage, under the player's own
-- key: the count is read when the player connects and raised by one with an update
-- (read, add one, write back over the version read). Each arrival is also announced to
-- the other worlds as a world event, which the back end delivers back to this world too.
local function Count(visits)
    return visits or 0
end

function self:Awake()
    server.OnWorldEvent(function(name, flag, arrival)
        print(string.format("ledger: world event %s: %s arrived in %s", name, arrival.player, arrival.world))
    end)

    server.PlayerConnected:Connect(function(player)
        Storage.GetPlayerValue(player, "visits", function(visits, err)
            print(string.format("ledger: %s's visits on record: %d (%s)", player.name, Count(visits),
                StorageError[err]))
            Storage.UpdatePlayerValue(player, "visits", function(current)
                return Count(current) + 1
            end, function(updateErr)
                print(string.format("ledger: %s's visit counted (%s)", player.name, StorageError[updateErr]))
                Storage.GetPlayerValue(player, "visits", function(now)
                    print(string.format("ledger: %s's visits on record now: %d", player.name, Count(now)))
                end)
            end)
        end)
        server.SendWorldEvent("arrival", { player = player.name, world = "Plaza" }, function(code)
            print(string.format("ledger: the back end took the arrival of %s (code %d)", player.name, code))
        end)
    end)
end
