-- Mover: swings its object along an axis around where it starts, at the speed and over
-- the range of a MoverSettings asset, and reports where it is every 100 frames.
local origin = __export0
local axis = __export1
local settings = __export2

local elapsed = 0
local frames = 0

function self:Start()
    self.transform.position = origin
    print(string.format("mover started: %s (speed %g, range %g)", self.gameObject.name, settings.speed, settings.range))
end

function self:Update()
    elapsed += Time.deltaTime
    frames += 1
    self.transform.position = origin + axis * (math.sin(elapsed * settings.speed) * settings.range)
    if frames % 100 == 0 then
        local p = self.transform.position
        print(string.format("%s at frame %d: (%.2f, %.2f, %.2f)", self.gameObject.name, frames, p.x, p.y, p.z))
    end
end
