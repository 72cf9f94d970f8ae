-- Tells each special method of the stage's client script as it runs: the frame's methods
-- for its first two frames only. Asks the engine for its ids as it starts.
print("lamp: script")
frames = 0
function self:Awake() print("lamp: Awake") end
function self:OnEnable() print("lamp: OnEnable") end
function self:Start()
    print("lamp: Start")
    glow = Shader.PropertyToID("_Glow")
    lit = Animator.StringToHash("Lit")
end
function self:FixedUpdate()
    if frames < 2 then print(string.format("lamp: FixedUpdate %.4f", Time.fixedDeltaTime)) end
end
function self:Update()
    frames += 1
    if frames <= 2 then print("lamp: Update " .. frames) end
end
function self:LateUpdate()
    if frames <= 2 then print("lamp: LateUpdate " .. frames) end
end
function self:OnDisable() print("lamp: OnDisable after " .. frames .. " frames") end
function self:OnDestroy() print("lamp: OnDestroy") end
