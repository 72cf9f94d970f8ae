-- An empty hall: its client script is all it holds.
local hall = OP_G("Hall", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
return hall, {}
