// Our own number-to-int32 conversion for script arguments.
#include "script/Int32Argument.h"

#include <lualib.h>

namespace Quorvale::Lua {

int32_t NumberToInt32(double number)
{
    // Both bounds are exact doubles; NaN fails both comparisons.
    constexpr double kLowest = -2147483648.0;
    constexpr double kBeyond = 2147483648.0;
    if (number >= kLowest && number < kBeyond)
        return int32_t(number);
    return INT32_MIN;
}

int32_t CheckInt32(lua_State* L, int index)
{
    return NumberToInt32(luaL_checknumber(L, index));
}

int32_t OptInt32(lua_State* L, int index, int32_t fallback)
{
    return lua_isnoneornil(L, index) ? fallback : CheckInt32(L, index);
}

} // namespace Quorvale::Lua
