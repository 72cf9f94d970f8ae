// A script's number read as an int32, the one way every binding does it: Luau's own
// integer check leaves a number outside the int32 range to a C++ conversion whose result
// is undefined.
#pragma once

#include <lua.h>

#include <cstdint>

namespace Quorvale::Lua {

// A number in [-2^31, 2^31) truncated toward zero; every other number (beyond the range
// on either side, an infinity, NaN) gives -2^31.
int32_t NumberToInt32(double number);

// The argument at index as an int32; anything but a number (or a numeric string) is
// Luau's argument error.
int32_t CheckInt32(lua_State* L, int index);
// The same, with fallback for an absent or nil argument.
int32_t OptInt32(lua_State* L, int index, int32_t fallback);

} // namespace Quorvale::Lua
