-- Beats on the gate at every fixed step.
beat = Event.new("Beat")

function self:FixedUpdate()
    beat:FireServer()
end
