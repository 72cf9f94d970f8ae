-- The hall's client script: tells its lifecycle.
print("bell: script")
function self:OnEnable() print("bell: OnEnable") end
function self:OnDisable() print("bell: OnDisable") end
function self:OnDestroy() print("bell: OnDestroy") end
