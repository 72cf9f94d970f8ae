-- Tells each special method of the arena's client script as it runs: the frame's methods
-- for its first two frames only.
print("torch: script")
frames = 0
function self:Awake() print("torch: Awake") end
function self:OnEnable() print("torch: OnEnable") end
function self:Start() print("torch: Start") end
function self:FixedUpdate()
    if frames < 2 then print("torch: FixedUpdate") end
end
function self:Update()
    frames += 1
    if frames <= 2 then print("torch: Update " .. frames) end
end
function self:LateUpdate()
    if frames <= 2 then print("torch: LateUpdate " .. frames) end
end
function self:OnDisable() print("torch: OnDisable after " .. frames .. " frames") end
function self:OnDestroy() print("torch: OnDestroy") end
