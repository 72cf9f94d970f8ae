-- A hall with a bouncer.
local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local bouncer = OP_B(hall, OP_NID(), "7d0000000000000000000b01", nil, nil, 1)
return hall, { bouncer }
