-- The client's side of the plaza's Director, its counterpart by network id: the values it
-- makes under the same names are the server's, and follow the server's changes. The
-- behaviour's globals keep them: no handler below mentions them, and a value that nothing
-- holds is collected, after which the server's changes to it reach nothing.
playersPresent = IntValue.new("PlayersPresent", 0)
uptime = NumberValue.new("Uptime", 0)

playersPresent.Changed:Connect(function(now, before)
    print(string.format("director: players present %d -> %d", before, now))
end)

-- Every fifth second, to keep the output short.
uptime.Changed:Connect(function(now)
    if now % 5 == 0 then
        print(string.format("director: the world is up %d s", now))
    end
end)
