-- Calls to every client every third update, whichever scene its player is in, and tells
-- the lobby's director its network id.
ping = Event.new("Ping")
calls = 0

function self:Awake()
    require("director").gate = self.networkId
end

function self:Update()
    calls += 1
    if calls % 3 == 0 then ping:FireAllClients(calls) end
end
