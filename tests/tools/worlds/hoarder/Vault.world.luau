-- A world of one object whose script holds memory for a few frames.
local vault = OP_G("Vault", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local hoarder = OP_B(vault, OP_NID(), "6a0000000000000000000b02", nil, nil, 1)
return vault, { hoarder }
