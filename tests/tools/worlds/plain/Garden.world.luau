-- A world of one object and one script: no chat channel, no shop.
local garden = OP_G("Garden", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local greeter = OP_B(garden, OP_NID(), "6a0000000000000000000b01", nil, nil, 1)
return garden, { greeter }
