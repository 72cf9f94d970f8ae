-- A stage whose director opens an arena for the player and closes it again.
local stage = OP_G("Stage", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local director = OP_B(stage, OP_NID(), "7c0000000000000000000b01", nil, nil, 1)
return stage, { director }
