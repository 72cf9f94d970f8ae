-- An arena with a gate, which its client counterpart beats on.
local arena = OP_G("Arena", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local gate = OP_B(arena, OP_NID(), "7e0000000000000000000b03", nil, nil, 1)
return arena, { gate }
