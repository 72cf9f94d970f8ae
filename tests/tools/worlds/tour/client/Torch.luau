-- The arena's client script, the gate's counterpart: hears its calls while the arena is
-- shown, and tells its lifecycle.
print("torch: script")
frames = 0
ping = Event.new("Ping")
ping:Connect(function(calls) print("torch: ping " .. calls) end)
function self:Awake() print("torch: Awake") end
function self:OnEnable() print("torch: OnEnable") end
function self:Start() print("torch: Start") end
function self:Update() frames += 1 end
function self:OnDisable() print("torch: OnDisable after " .. frames .. " frames") end
function self:OnDestroy() print("torch: OnDestroy") end
