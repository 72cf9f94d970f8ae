-- A hall with a greeter and an announcer, each a behaviour of the hall.
local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local greeter = OP_B(hall, OP_NID(), "7e0000000000000000000b01", nil, nil, 1)
local announcer = OP_B(hall, OP_NID(), "7e0000000000000000000b02", nil, nil, 1)
return hall, { greeter, announcer }
