-- The lobby's client script, the director's counterpart: it stays while the arena and
-- the hall come and go. It holds the arena's script and the arena's object once the arena
-- is shown, and tells what they read after the player has left the arena.
opened = Event.new("Opened")
gateId = nil
torch = nil
arenaObject = nil

opened:Connect(function(id)
    gateId = id
    torch = nil
    torchChecked = false
end)

local function Read(what, read)
    local ok, result = pcall(read)
    print("lamp: the arena's " .. what .. (ok and " is there" or " reads: " .. tostring(result)))
end

function self:Update()
    if gateId and not torch then
        torch = game:GetNetworkObject(gateId)
        if torch then
            arenaObject = torch.gameObject
            print("lamp: holds the arena's script")
        end
    end
end

function self:OnDisable()
    print("lamp: OnDisable")
end

-- Once for each showing of the arena, as soon as what the lamp holds of it is no longer
-- the arena's.
function self:LateUpdate()
    if torch and not torchChecked and torch ~= game:GetNetworkObject(gateId) then
        torchChecked = true
        Read("script", function() return torch.gameObject end)
        Read("object", function() return arenaObject.transform end)
    end
end
