-- A MoverSettings asset: OP_LSO makes the one instance from its class's Script entry and
-- the serialized field values (speed in radians a second, range in units).
local MOVER_SETTINGS = "5a3e0000000000000000b005"

return OP_LSO(MOVER_SETTINGS, { 2, 1.5 })
