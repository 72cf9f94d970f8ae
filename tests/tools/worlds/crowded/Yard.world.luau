-- A yard whose spawner makes a crate for each player who arrives: the crate's network id
-- follows the scene's own three (the yard, its transform, the spawner).
local yard = OP_G("Yard", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local spawner = OP_B(yard, OP_NID(), "6c0000000000000000000b01", { OP_AS("6c0000000000000000000d01") }, nil, 1)
return yard, { spawner }
