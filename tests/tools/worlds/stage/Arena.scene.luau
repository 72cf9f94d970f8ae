-- An empty arena: its client script is all it holds.
local arena = OP_G("Arena", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
return arena, {}
