-- An arena whose gate calls to every client.
local arena = OP_G("Arena", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local gate = OP_B(arena, OP_NID(), "7d0000000000000000000b02", nil, nil, 1)
return arena, { gate }
