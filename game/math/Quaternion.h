// Quaternion: the rotation value type of scripts, held in the payload of its Struct
// userdata (16 bytes, the same in value streams, values and transforms), with the native
// rotation kernels. Conventions: left-handed, y up, z forward, Euler angles in degrees
// applied z first, then x, then y.
#pragma once

#include "game/math/Vector3.h"

#include "script/Fnv1aHasher.h"

#include <lua.h>

namespace Quorvale {

struct Quaternion
{
    float x;
    float y;
    float z;
    float w;

    // The payload at index, in place; the Struct argument errors otherwise.
    static Quaternion* Check(lua_State* L, int index);
    static float Dot(const Quaternion& a, const Quaternion& b);
    // The Hamilton product a * b.
    static Quaternion Multiply(const Quaternion& a, const Quaternion& b);
    static Vector3 Rotate(const Quaternion& q, const Vector3& v);
    // In degrees; 0 for rotations that are equal up to sign.
    static float Angle(const Quaternion& a, const Quaternion& b);
    // The axis need not be of unit length; a near-zero axis gives identity.
    static Quaternion AngleAxis(float radians, const Vector3& axis);
    static Quaternion FromEuler(float x, float y, float z);
    // Each angle in [0, 360) up to a margin of 0.0001 radian below 0 and below 360.
    static Vector3 ToEulerAngles(const Quaternion& q);
    static Quaternion FromToRotation(const Vector3& from, const Vector3& to);
    static Quaternion LookRotation(const Vector3& forward, const Vector3& upwards);
    // Normalised linear interpolation along the shorter arc.
    static Quaternion LerpUnclamped(const Quaternion& a, const Quaternion& b, float t);
    // Spherical interpolation along the shorter arc; not normalised.
    static Quaternion SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t);
    // Identity when the length is below 1.192093e-7.
    static Quaternion Normalized(const Quaternion& q);
    static void Register(lua_State* L);

    static const TypeName typeName;
};

static_assert(sizeof(Quaternion) == 16);

} // namespace Quorvale
