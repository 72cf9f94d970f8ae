-- Its "networkIdInScene" lies past the yard's ids, on the crate the server makes later: no
-- behaviour of the yard, so the packer refuses it.
local told = false

function self:Update()
    if not told and Time.time >= 1.5 then
        told = true
        print("watcher: still here")
    end
end
