-- Its "networkIdInScene" falls on the crate the server makes: the host must neither lose
-- the crate silently nor let the crate's destruction take this script with it.
local told = false

function self:Update()
    if not told and Time.time >= 1.5 then
        told = true
        print("watcher: still here")
    end
end
