// The shared object checks and network-id reading.
#include "game/core/ObjectChecks.h"

#include "script/Type.h"

#include <lualib.h>

#include <cmath>

namespace Quorvale {

// Anything that is not an object, and a detached object with no type, raises the nil message. A
// wrong script type raises the type-mismatch message instead.
Object* CheckObjectOfType(lua_State* L, int index, const TypeName& name)
{
    std::shared_ptr<Object> object = GetObjectArg(L, index);
    if (!object || object->GetType() == nullptr)
        luaL_error(L, Lua::kExpectedGotNil, name.name.c_str());
    if (!Type::IsA(object->GetType(), name))
        luaL_error(L, kExpectedObjectGot, name.name.c_str(), object->GetType()->name.c_str());
    // The userdata at index keeps the object alive while the caller runs.
    return object.get();
}

void RaiseNotOfClass(lua_State* L, const TypeName& name, Object& object)
{
    luaL_error(L, kExpectedObjectGot, name.name.c_str(), object.GetType()->name.c_str());
}

std::shared_ptr<Object> CheckObject(lua_State* L, int index)
{
    return CheckObjectOf<Object>(L, index);
}

// Non-numbers, NaN, infinities and magnitudes of 9.2e18 or more give 0, which keeps the int64
// conversion in range. Other values are truncated and then cut to 32 bits: 3.9 gives 3, -1 gives
// 0xFFFFFFFF and 4294967301 gives 5.
uint32_t ReadNetworkId(lua_State* L, int index)
{
    int isNumber = 0;
    double value = lua_tonumberx(L, index, &isNumber);
    if (!isNumber || !std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

} // namespace Quorvale
