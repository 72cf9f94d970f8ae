-- A scene next to the plaza, loaded by the Director while the world runs: a gate that
-- greets the players who arrive, the Avatars script that gives them their avatars there,
-- and one more mover.
local ARENA_GATE = "5a3e0000000000000000b004"
local MOVER = "5a3e0000000000000000b003"
local AVATARS = "5a3e0000000000000000b006"
local BOBBING = "5a3e0000000000000000c001"
local AVATAR = "5a3e0000000000000000d001"

local arena = OP_G("Arena", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local gate = OP_B(arena, OP_NID(), ARENA_GATE, nil, nil, 1)
local avatars = OP_B(arena, OP_NID(), AVATARS, { OP_AS(AVATAR) }, nil, 1)

local platform = OP_G("Platform", "Untagged", 0, arena, OP_NID(), 1, OP_NID())
local mover = OP_B(platform, OP_NID(), MOVER, { Vector3.new(0, 0, 5), Vector3.new(0, 0, 1), OP_AS(BOBBING) }, nil, 1)

return arena, { gate, avatars, mover }
