// Vector2: the two-component float32 value type of scripts, held in the payload of its
// Struct userdata (8 bytes, the same in value streams and values).
#pragma once

#include "script/Fnv1aHasher.h"

#include <lua.h>

namespace Quorvale {

struct Vector2
{
    float x;
    float y;

    // The payload at index, in place; the Struct argument errors otherwise.
    static Vector2* Check(lua_State* L, int index);
    // Unsigned, in degrees.
    static float Angle(const Vector2& a, const Vector2& b);
    // (0, 0) when the length is 1e-5 or less.
    static Vector2 Normalized(const Vector2& v);
    static float SqrMagnitude(const Vector2& v);
    static float Magnitude(const Vector2& v);
    static void Register(lua_State* L);

    static const TypeName typeName;
};

static_assert(sizeof(Vector2) == 8);

} // namespace Quorvale
