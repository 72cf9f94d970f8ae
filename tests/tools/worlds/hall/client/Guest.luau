-- The guest's client hears it is let go.
function self:OnDisable() print("guest: OnDisable") end
