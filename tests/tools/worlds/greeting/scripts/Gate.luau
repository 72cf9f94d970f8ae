-- Hears the beats of its client counterpart.
beat = Event.new("Beat")

beat:Connect(function(player) end)
