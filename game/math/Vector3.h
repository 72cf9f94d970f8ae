// Vector3: the three-component float32 value type of scripts (positions, directions,
// scales), held in the payload of its Struct userdata (12 bytes, the same in value
// streams, values and transforms), and the vector kernels Quaternion builds on.
#pragma once

#include "script/Fnv1aHasher.h"

#include <lua.h>

namespace Quorvale {

struct Vector3
{
    float x;
    float y;
    float z;

    // The payload at index, in place; the Struct argument errors otherwise.
    static Vector3* Check(lua_State* L, int index);
    static float SqrMagnitude(const Vector3& v);
    static float Magnitude(const Vector3& v);
    static float Dot(const Vector3& a, const Vector3& b);
    // (0, 0, 0) when the length is 1e-5 or less.
    static Vector3 Normalized(const Vector3& v);
    // Each component in double, rounded once; left-handed use: right x up is forward.
    static Vector3 Cross(const Vector3& a, const Vector3& b);
    // Unsigned, in degrees and in radians.
    static float Angle(const Vector3& a, const Vector3& b);
    static float AngleRadians(const Vector3& a, const Vector3& b);
    // (0, 0, 0) when onNormal's squared length is below Mathf.Epsilon.
    static Vector3 Project(const Vector3& v, const Vector3& onNormal);
    static Vector3 Scale(float s, const Vector3& v);
    static Vector3 ScaleInPlace(Vector3* v, float s);
    static Vector3 AddInPlace(Vector3* a, const Vector3& b);
    static void Register(lua_State* L);

    static const TypeName typeName;
};

static_assert(sizeof(Vector3) == 12);

} // namespace Quorvale
