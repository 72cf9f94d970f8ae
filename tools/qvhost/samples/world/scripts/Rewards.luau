-- Rewards: the world's back-end services at work. The first player to arrive is granted a
-- lantern shard and some gold: an inventory transaction gives the shards, which are then
-- read back, and the world wallet pays the gold, which the player's client is told of.
local SHARD = "lantern-shard"
local SHARDS = 3
local GOLD = 25
local rewarded = false

local function Reward(player)
    local grant = InventoryTransaction.new():GivePlayer(player, SHARD, SHARDS)
    Inventory.CommitTransaction(grant, function(transactionId, error)
        if error ~= InventoryError.None then
            print("rewards: the grant failed: " .. InventoryError[error])
            return
        end
        print(string.format("rewards: %s gives %s %d %s", transactionId, player.name, SHARDS, SHARD))
        Inventory.GetPlayerItem(player, SHARD, function(item, error)
            if item ~= nil then
                print(string.format("rewards: %s holds %d %s", player.name, item.amount, item.id))
            else
                print("rewards: the shards did not arrive: " .. InventoryError[error])
            end
        end)
    end)
    Wallet.TransferGoldToPlayer(player, GOLD, function(wallet, error)
        if wallet ~= nil then
            print(string.format("rewards: paid %d gold to %s, %d left in the world's wallet", GOLD, player.name,
                wallet.gold))
        else
            print("rewards: the payment failed: " .. WalletError[error])
        end
    end)
end

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        if not rewarded then
            rewarded = true
            Reward(player)
        end
    end)
end
