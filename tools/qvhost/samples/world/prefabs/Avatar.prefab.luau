-- The avatar a player plays: one game object with a Character component (OP_C), both
-- networked so that clients can tell which object is whose character.
local avatar = OP_G("Avatar", "Player", 0, OP_P, OP_NID(), 1, OP_NID())
OP_C(avatar, OP_NID())

return avatar, {}
