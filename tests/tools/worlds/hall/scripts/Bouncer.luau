-- Kicks player 2 the first time it comes, and tells the frame of each step: the kick's
-- answer, the kick's event, the player's departure, and its return.
updates = 0
kicked = false

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        print(string.format("bouncer: %s came in update %d", player.name, updates))
        if player.id ~= 2 or kicked then
            return
        end
        kicked = true
        Moderation.KickPlayer(player, function(error)
            print(string.format("bouncer: kick answered %s in update %d", ModerationError[error], updates))
        end)
    end)
    Moderation.OnKick:Connect(function(userId, moderatorUserId)
        print(string.format("bouncer: OnKick %s by %s", userId, tostring(moderatorUserId)))
    end)
    server.PlayerDisconnected:Connect(function(player)
        print(string.format("bouncer: %s went in update %d", player.name, updates))
    end)
end

function self:Update()
    updates += 1
end
