local crate = OP_G("Crate", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
return crate, {}
