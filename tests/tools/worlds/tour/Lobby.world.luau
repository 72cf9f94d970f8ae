-- A lobby whose director takes the player on a tour of the arena and the hall.
local lobby = OP_G("Lobby", "Untagged", 0, OP_P, OP_NID(), 1, OP_NID())
local director = OP_B(lobby, OP_NID(), "7d0000000000000000000b01", nil, "director", 1)
return lobby, { director }
