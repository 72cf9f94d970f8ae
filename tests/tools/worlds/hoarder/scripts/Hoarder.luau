-- At frame 3 takes all the memory it can get, in blocks down to 64 KiB and never more
-- than 256 MiB; at frame 6 lets go of it, for the collector to free over the next frames.
local hoard = {}
local held = 0
local frame = 0

-- Made once: a closure made as memory runs out would fail outside the protected call.
local function take(size)
    hoard[#hoard + 1] = buffer.create(size)
end

function self:Awake()
    server.PlayerConnected:Connect(function(player)
        print("hoarder: hello, " .. player.name)
    end)
end

function self:Update()
    frame += 1
    if frame == 3 then
        local size = 1048576
        while size >= 65536 and held + size <= 268435456 do
            if pcall(take, size) then
                held += size
            else
                size //= 2
            end
        end
        print("hoarder: holding memory")
    elseif frame == 6 then
        table.clear(hoard)
        print("hoarder: let go")
    end
end
