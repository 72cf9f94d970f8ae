-- A hall with one beacon: the beacon's network id follows the hall's and its transform's.
local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local beacon = OP_B(hall, OP_NID(), "6f0000000000000000000b01", nil, nil, 1)
return hall, { beacon }
