-- Keeps the square: tells who comes and goes and what they wear, keeps its chat channel
-- and sells coins.
local square = Chat:CreateChannel("Square", true, false, 1)

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        Chat:AddPlayerToChannel(square, player)
        local pet = player.hasPet and (" with " .. player.pet.name) or ""
        print(string.format("keeper: %s (player %d) came at %.2f s wearing %d items%s", player.name, player.id,
            Time.time, #player.outfit.clothing, pet))
    end)
    server.PlayerDisconnected:Connect(function(player)
        print(string.format("keeper: %s (player %d) went", player.name, player.id))
    end)
    Chat.TextMessageReceivedHandler:Connect(function(channel, player, text)
        print(player.name .. " in " .. channel.name .. ": " .. text)
    end)
    Payments.PurchaseHandler = function(purchase, player)
        print(string.format("keeper: %s bought %s", player.name, purchase.product_id))
    end
end
