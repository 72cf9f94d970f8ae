// ObjectRef: how scripts and the host hold one object. It is the payload of an object
// userdata (its first three fields are the TypedUserData header) and the handle the
// host receives; a null object marks a placeholder for an object not built yet.
#pragma once

#include "script/Fnv1aHasher.h"
#include "script/Type.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quorvale {

namespace Lua {
class Environment;
}

class Object;

struct ObjectRef
{
    TypeCode typeCode = 0;
    Lua::Environment* environment = nullptr; // not owned; cleared when the object detaches
    Type* type = nullptr;
    int64_t hostObject = 0;
    std::shared_ptr<Object> object;
    int32_t ownedByLua = 0; // read as a byte

    bool IsOwnedByLua() const { return (ownedByLua & 0xff) != 0; }

    static ObjectRef* FromUserData(TypedUserData* value) { return reinterpret_cast<ObjectRef*>(value); }
};

static_assert(offsetof(ObjectRef, typeCode) == offsetof(TypedUserData, typeCode));
static_assert(offsetof(ObjectRef, environment) == offsetof(TypedUserData, environment));
static_assert(offsetof(ObjectRef, type) == offsetof(TypedUserData, type));
static_assert(offsetof(ObjectRef, hostObject) == kTypedUserDataHeaderSize);

} // namespace Quorvale
