// Color: the RGBA float32 value type of scripts, held in the payload of its Struct
// userdata (16 bytes, the same in value streams, crew flags and materials).
#pragma once

#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <string>

namespace Quorvale {

struct Color
{
    float r;
    float g;
    float b;
    float a;

    // The payload at index, in place; the Struct argument errors otherwise.
    static Color* Check(lua_State* L, int index);
    // "Color.new(r,g,b,a)", reading back to the same four floats.
    static std::string ToLiteral(const Color& c);
    static void Register(lua_State* L);

    static const TypeName typeName;
};

static_assert(sizeof(Color) == 16);

} // namespace Quorvale
