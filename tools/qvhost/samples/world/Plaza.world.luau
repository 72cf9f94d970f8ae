-- The world scene of the sample: the plaza every player arrives in. Like any compiled
-- scene it builds its objects by calling the OP_ functions: OP_G makes a game object
-- under its parent (OP_P is the scene's own holder), OP_B attaches a script by the
-- bundle id of its Script entry, OP_NID hands out network ids. It returns the root and
-- its behaviours in the order their scripts are to run.
local DIRECTOR = "5a3e0000000000000000b001"
local RELAY = "5a3e0000000000000000b002"
local MOVER = "5a3e0000000000000000b003"
local AVATARS = "5a3e0000000000000000b006"
local WARDROBE = "5a3e0000000000000000b007"
local LOBBY = "5a3e0000000000000000b008"
local LEDGER = "5a3e0000000000000000b101"
local REWARDS = "5a3e0000000000000000b201"
local SCOREBOARD = "5a3e0000000000000000b030"
local BOBBING = "5a3e0000000000000000c001"
local AVATAR = "5a3e0000000000000000d001"

local ACTIVE = 1
local ENABLED = 1

local behaviours = {}

-- OP_G (name, tag, layer, parent, networkId, active, transformNetworkId)
local function Object(name, parent)
    local networkId = OP_NID()
    local transformNetworkId = OP_NID()
    return OP_G(name, "Untagged", 0, parent, networkId, ACTIVE, transformNetworkId)
end

-- OP_B (gameObject, networkId, scriptId, properties, moduleName, enabled)
local function Attach(gameObject, scriptId, properties)
    local behaviour = OP_B(gameObject, OP_NID(), scriptId, properties, nil, ENABLED)
    table.insert(behaviours, behaviour)
    return behaviour
end

local plaza = Object("Plaza", OP_P)
Attach(plaza, DIRECTOR, { 4 }) -- seconds until the arena opens
Attach(plaza, RELAY, nil)
Attach(plaza, WARDROBE, nil)
Attach(plaza, LOBBY, nil)
Attach(plaza, LEDGER, nil)
Attach(plaza, REWARDS, nil) -- grants the first player shards and gold
Attach(plaza, SCOREBOARD, { 9 }) -- seconds until the waves board is shown
Attach(plaza, AVATARS, { OP_AS(AVATAR) }) -- the prefab each arriving player plays

-- Two movers share one settings asset; the properties are the serialized fields in
-- declaration order: where to start, which way to swing, the settings.
local fountain = Object("Fountain", plaza)
Attach(fountain, MOVER, { Vector3.new(0, 1, 0), Vector3.new(0, 1, 0), OP_AS(BOBBING) })

local lantern = Object("Lantern", plaza)
Attach(lantern, MOVER, { Vector3.new(-3, 2, 0), Vector3.new(1, 0, 0), OP_AS(BOBBING) })

return plaza, behaviours
