// The argument checks every object class shares (the binding layer's Lua::kExpectedGotNil
// for a value that is no live object of the class, kExpectedObjectGot for one of another
// class) and the reading of network ids from script values.
#pragma once

#include "game/core/Object.h"
#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <cstdint>
#include <memory>

namespace Quorvale {

// The missing closing quote is part of the system's message.
inline constexpr const char* kExpectedObjectGot = "expected '%s', got '%s";

// The object at index when it is a live object whose type is, or derives from, name.
Object* CheckObjectOfType(lua_State* L, int index, const TypeName& name);

// Raises kExpectedObjectGot for an object that carries the script type of a class
// without being of that class (the host may create such objects).
[[noreturn]] void RaiseNotOfClass(lua_State* L, const TypeName& name, Object& object);

template <class T> std::shared_ptr<T> CheckObjectOf(lua_State* L, int index)
{
    Object* object = CheckObjectOfType(L, index, T::typeName);
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object->shared_from_this());
    if (!typed)
        RaiseNotOfClass(L, T::typeName, *object);
    return typed;
}

std::shared_ptr<Object> CheckObject(lua_State* L, int index);

// A network id as scripts give it: any number, read modulo 2^32 so that ids from
// 0x80000000 up resolve; anything else reads as 0.
uint32_t ReadNetworkId(lua_State* L, int index);

} // namespace Quorvale
