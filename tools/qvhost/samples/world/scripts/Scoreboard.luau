-- Scoreboard: the world's leaderboard of waves and its shop. The relay adds one to the
-- waving player's entry on the "waves" leaderboard; near the end the board is read back
-- and printed. A purchase the host reports is delivered to its buyer here and
-- acknowledged.
local shownAt = __export0 or 9
local shown = false

function self:Awake()
    Payments.PurchaseHandler = function(purchase, player)
        print(string.format("shop: %s bought %s (%s)", player.name, purchase.product_id, purchase.id))
        Payments.AcknowledgePurchase(purchase, true, function(err)
            print(string.format("shop: %s acknowledged: %s", purchase.id, PaymentsError[err]))
        end)
    end
end

function self:Update()
    if shown or Time.time < shownAt then
        return
    end
    shown = true
    Leaderboard.GetEntries("waves", 1, 10, function(entries, err)
        print(string.format("scoreboard: %d players on the waves board (%s)", #entries, LeaderboardError[err]))
        for _, entry in entries do
            print(string.format("scoreboard: %d. %s, %d waves", entry.rank, entry.name, entry.score))
        end
    end)
end
