-- A town square with its keeper.
local square = OP_G("Square", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local keeper = OP_B(square, OP_NID(), "6b0000000000000000000b01", nil, nil, 1)
return square, { keeper }
