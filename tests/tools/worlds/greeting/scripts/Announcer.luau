-- Hears shouts.
shout = Event.new("Shout")

shout:Connect(function(player)
    print("announcer: a shout from " .. player.name)
end)
