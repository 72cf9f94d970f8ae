-- Lobby: the world's chat channel. Every player talks in it from the moment it connects
-- (text and voice, voice fading out between 5 and 30 units); what they write is logged.
-- Whispers go past it: the server delivers them to the two players alone.
local lobby = Chat:CreateChannel("Lobby", true, true, 1)
lobby:EnableProximityChat(30, 5)

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        Chat:AddPlayerToChannel(lobby, player)
        print(player.name .. " talks in " .. player.activeChannel.name)
    end)
    Chat.TextMessageReceivedHandler:Connect(function(channel, player, text)
        print(player.name .. " in " .. channel.name .. ": " .. text)
    end)
end
