// Quaternion kernels and the script type "Quaternion": statics, methods, properties and
// meta methods.
#include "game/math/Quaternion.h"

#include "game/math/MathSupport.h"
#include "game/math/Mathf.h"

#include "script/Type.h"
#include "script/VM.h"

#include <cmath>

namespace Quorvale {

using namespace MathSupport;

const TypeName Quaternion::typeName("Quaternion");

namespace {

// The identity rotation (w = 1). The zero-length cases below return it.
constexpr Quaternion kIdentity{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Vector3 kRight{1.0f, 0.0f, 0.0f};
constexpr Vector3 kUp{0.0f, 1.0f, 0.0f};
constexpr Vector3 kForward{0.0f, 0.0f, 1.0f};
// Squared lengths below this count as zero for rotations.
constexpr float kZeroLimit = 1e-6f;
// Rotations whose dot product exceeds this are the same rotation.
constexpr float kSameRotation = 0.999999f;

// The same rotation with every sign flipped. Interpolation uses it to take the shorter arc.
Quaternion Negated(const Quaternion& q)
{
    return {-q.x, -q.y, -q.z, -q.w};
}

float SqrMagnitude(const Quaternion& q)
{
    return Quaternion::Dot(q, q);
}

bool HasNaN(const Vector3& v)
{
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

// Euler angles come back in [0, 360), except that angles within 0.0001 radian below 0 or
// below 360 stay near 0 rather than jumping across the seam.
float WrapDegrees(float degrees)
{
    // Applies only one wrap: -90 becomes 270, -0.001 stays -0.001, and 359.999 becomes about
    // -0.001.
    if (degrees < -0.005729578f)
        return degrees + 360.0f;
    if (degrees > 359.99426f)
        return degrees - 360.0f;
    return degrees;
}

} // namespace

Quaternion* Quaternion::Check(lua_State* L, int index)
{
    return CheckValue<Quaternion>(L, index);
}

float Quaternion::Dot(const Quaternion& a, const Quaternion& b)
{
    // All four products are summed in double and rounded once through DotRounded.
    return DotRounded({a.x, a.y, a.z, a.w}, {b.x, b.y, b.z, b.w});
}

Quaternion Quaternion::Normalized(const Quaternion& q)
{
    // The length is the float square root of the squared length already rounded to
    // float, not the rounded double root: the two differ in the last bit often enough to
    // move a quarter turn's Euler angle off 90.
    float length = std::sqrt(SqrMagnitude(q));
    // A length below kProjectLimit gives identity instead of components blown towards infinity. A
    // NaN length fails the test, and NaN components come back.
    if (length < kProjectLimit)
        return kIdentity;
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

Quaternion Quaternion::Multiply(const Quaternion& a, const Quaternion& b)
{
    // The Hamilton product a·b, with each component summed in double and rounded once. Rotating by
    // the result applies b first and then a.
    double ax = a.x, ay = a.y, az = a.z, aw = a.w;
    double bx = b.x, by = b.y, bz = b.z, bw = b.w;
    return {
        Narrow(aw * bx + ax * bw + ay * bz - az * by),
        Narrow(aw * by + ay * bw + az * bx - ax * bz),
        Narrow(aw * bz + az * bw + ax * by - ay * bx),
        Narrow(aw * bw - ax * bx - ay * by - az * bz),
    };
}

Vector3 Quaternion::Rotate(const Quaternion& q, const Vector3& v)
{
    // Computes v + w·t + u×t with t = 2(u×v), which equals q v q* only for a unit q.
    Vector3 u{q.x, q.y, q.z};
    Vector3 t = Vector3::Scale(2.0f, Vector3::Cross(u, v));
    Vector3 result = v;
    Vector3::AddInPlace(&result, Vector3::Scale(q.w, t));
    return Vector3::AddInPlace(&result, Vector3::Cross(u, t));
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b)
{
    // |dot| makes q and -q measure 0 apart. Identity against a quarter turn about y has dot
    // 0.7071, and acos of that is 0.7854 rad, so the result is 2 × 0.7854 × 57.29578 = 90.
    float d = std::fabs(Dot(a, b));
    if (d > kSameRotation || std::isnan(d))
        return 0.0f;
    return Narrow(2.0 * static_cast<double>(std::acos(d)) * static_cast<double>(kRad2Deg));
}

Quaternion Quaternion::AngleAxis(float radians, const Vector3& axis)
{
    // The axis need not be unit length, since sin(h) / |axis| scales it, so (0,2,0) and (0,1,0)
    // give the same rotation. A squared axis length below kZeroLimit gives identity.
    float s2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
    if (s2 < kZeroLimit)
        return kIdentity;
    float h = radians * 0.5f;
    float k = std::sin(h) / std::sqrt(s2);
    return {axis.x * k, axis.y * k, axis.z * k, std::cos(h)};
}

Quaternion Quaternion::FromEuler(float x, float y, float z)
{
    // Degrees become radians in float and are halved in double. The four products equal qy·qx·qz,
    // so a vector turns about z first, then x, then y.
    auto half = [](float degrees) { return static_cast<double>(degrees * Mathf::Deg2Rad) * 0.5; };
    double hx = half(x), hy = half(y), hz = half(z);
    double cx = std::cos(hx), sx = std::sin(hx);
    double cy = std::cos(hy), sy = std::sin(hy);
    double cz = std::cos(hz), sz = std::sin(hz);
    return {
        Narrow(sz * cx * sy + cz * cy * sx),
        Narrow(cz * cx * sy - sz * cy * sx),
        Narrow(cy * cx * sz - cz * sx * sy),
        Narrow(sz * sx * sy + cz * cx * cy),
    };
}

Vector3 Quaternion::ToEulerAngles(const Quaternion& q)
{
    // Undoes FromEuler's y·x·z order. x comes from the asin of one matrix term, and y and z each
    // come from the atan2 of two terms. Only the atan2 denominators are formed from float
    // products.
    Quaternion n = Normalized(q);
    double x = n.x, y = n.y, z = n.z, w = n.w;
    // Clamped: at a quarter turn about x the normalised components can put the sine a
    // rounding step outside [-1, 1].
    double sinX = 2.0 * y * z - 2.0 * w * x;
    sinX = sinX > 1.0 ? 1.0 : sinX < -1.0 ? -1.0 : sinX;
    double angleX = -std::asin(sinX);
    float denominatorY = n.z * n.z - n.y * n.y - n.x * n.x + n.w * n.w;
    float denominatorZ = n.y * n.y - n.z * n.z + n.w * n.w - n.x * n.x;
    double angleY = std::atan2(2.0 * x * z + 2.0 * w * y, static_cast<double>(denominatorY));
    double angleZ = std::atan2(2.0 * x * y + 2.0 * w * z, static_cast<double>(denominatorZ));
    return {
        WrapDegrees(Narrow(angleX) * kRad2Deg),
        WrapDegrees(Narrow(angleY) * kRad2Deg),
        WrapDegrees(Narrow(angleZ) * kRad2Deg),
    };
}

Quaternion Quaternion::FromToRotation(const Vector3& from, const Vector3& to)
{
    if (Vector3::SqrMagnitude(from) < kZeroLimit || Vector3::SqrMagnitude(to) < kZeroLimit)
        return kIdentity;
    float theta = Vector3::AngleRadians(from, to);
    Vector3 axis;
    if (std::fabs(theta - Mathf::PI) < kZeroLimit)
    {
        // Opposite directions: any axis perpendicular to from does; prefer one in the
        // plane of from and right, else up.
        Vector3 c = Vector3::Cross(from, kRight);
        // When from is parallel to right, c vanishes and up is used: from (1,0,0) to (-1,0,0)
        // turns 180° about up. Otherwise c × from lies perpendicular to from.
        axis = Vector3::SqrMagnitude(c) < kZeroLimit ? kUp : Vector3::Cross(c, from);
    }
    else
    {
        axis = Vector3::Cross(from, to);
    }
    // AngleAxis divides out the axis length; Normalized absorbs its rounding.
    return Normalized(AngleAxis(theta, axis));
}

Quaternion Quaternion::LookRotation(const Vector3& forward, const Vector3& upwards)
{
    // A zero forward gives identity. A zero up, or an up that yields no usable right vector, falls
    // back to the shortest turn from +z onto forward, and the roll is whatever that arc gives.
    if (Vector3::SqrMagnitude(forward) < kZeroLimit)
        return kIdentity;
    Vector3 f = Vector3::Normalized(forward);
    if (Vector3::SqrMagnitude(upwards) < kZeroLimit)
        return FromToRotation(kForward, f);
    Vector3 r = Vector3::Normalized(Vector3::Cross(upwards, f));
    if (Vector3::SqrMagnitude(r) < kZeroLimit || HasNaN(r))
        return FromToRotation(kForward, f);
    // f × r completes the orthonormal basis, with u perpendicular to both.
    Vector3 u = Vector3::Cross(f, r);

    // The rotation matrix has the columns r, u, f; convert it by its largest diagonal term.
    float trace = u.y + r.x + f.z;
    // Forward (1,0,0) with up (0,1,0) gives r = (0,0,-1), u = (0,1,0), and trace 1. Then s = √2
    // and the result is (0, 0.7071, 0, 0.7071), 90° about y.
    if (trace > 0.0f)
    {
        float s = std::sqrt(trace + 1.0f);
        float k = 0.5f / s;
        return {(u.z - f.y) * k, (f.x - r.z) * k, (r.y - u.x) * k, s * 0.5f};
    }
    // Each branch takes the root from the largest diagonal term, so s stays well away from 0.
    if (r.x >= u.y && r.x > f.z)
    {
        float s = std::sqrt(1.0f + r.x - u.y - f.z);
        float k = 0.5f / s;
        return {s * 0.5f, (u.x + r.y) * k, (f.x + r.z) * k, (u.z - f.y) * k};
    }
    // Forward (0,0,-1) with up (0,1,0) gives r = (-1,0,0), u = (0,1,0), and trace -1. That lands
    // here with s = 2, giving (0, 1, 0, 0), 180° about y.
    if (u.y > f.z)
    {
        float s = std::sqrt(1.0f + u.y - r.x - f.z);
        float k = 0.5f / s;
        return {(u.x + r.y) * k, s * 0.5f, (f.y + u.z) * k, (f.x - r.z) * k};
    }
    float s = std::sqrt(1.0f + f.z - r.x - u.y);
    float k = 0.5f / s;
    return {(f.x + r.z) * k, (f.y + u.z) * k, s * 0.5f, (r.y - u.x) * k};
}

Quaternion Quaternion::LerpUnclamped(const Quaternion& a, const Quaternion& b, float t)
{
    // Flips b onto a's hemisphere, blends componentwise, and renormalises. Identity to (0, 0.7071,
    // 0, 0.7071) at t = 0.5 gives (0, 0.3536, 0, 0.8536), length 0.9239, and so (0, 0.3827, 0,
    // 0.9239), 45° about y.
    Quaternion c = Dot(a, b) < 0.0f ? Negated(b) : b;
    Quaternion r{a.x + (c.x - a.x) * t, a.y + (c.y - a.y) * t, a.z + (c.z - a.z) * t, a.w + (c.w - a.w) * t};
    float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    return {r.x / length, r.y / length, r.z / length, r.w / length};
}

Quaternion Quaternion::SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t)
{
    // A near-zero input returns the other one unchanged, or identity when both are near zero.
    if (SqrMagnitude(a) < kZeroLimit)
        return SqrMagnitude(b) < kZeroLimit ? kIdentity : b;
    if (SqrMagnitude(b) < kZeroLimit)
        return a;
    float d = Dot(a, b);
    // Nearly the same rotation: the sine below would vanish.
    if (std::fabs(d) > kSameRotation)
        return LerpUnclamped(a, b, t);
    Quaternion c = d >= 0.0f ? b : Negated(b);
    float theta = std::acos(std::fabs(d));
    float inverseSine = 1.0f / std::sqrt(1.0f - d * d);
    float wa = std::sin((1.0f - t) * theta) * inverseSine;
    float wb = std::sin(theta * t) * inverseSine;
    // The weights are sin((1-t)θ)/sinθ and sin(tθ)/sinθ, with sinθ = √(1-d²). Identity to 90°
    // about y at t = 0.5 has d = 0.7071 and θ = π/4, so both weights are 0.5412, giving (0,
    // 0.3827, 0, 0.9239). The result is not renormalised.
    return {a.x * wa + c.x * wb, a.y * wa + c.y * wb, a.z * wa + c.z * wb, a.w * wa + c.w * wb};
}

namespace {

Quaternion Arg(lua_State* L, int index)
{
    return *Quaternion::Check(L, index);
}

Vector3 VectorArg(lua_State* L, int index)
{
    return *Vector3::Check(L, index);
}

// An optional up direction: any value but a Vector3 means up.
Vector3 OptUp(lua_State* L, int index)
{
    Vector3* up = TryValue<Vector3>(L, index);
    return up != nullptr ? *up : kUp;
}

int New(lua_State* L)
{
    float x = CheckFloat(L, 1);
    float y = CheckFloat(L, 2);
    float z = CheckFloat(L, 3);
    // All four components are required and checked in order. The value is stored without
    // normalising, so Quaternion.new(0,0,0,0) stays zero.
    return PushValue(L, Quaternion{x, y, z, CheckFloat(L, 4)});
}

int Angle(lua_State* L)
{
    Quaternion a = Arg(L, 1);
    PushFloat(L, Quaternion::Angle(a, Arg(L, 2)));
    return 1;
}

int AngleAxis(lua_State* L)
{
    // Scripts give degrees, which are converted before the kernel: AngleAxis(90, up) gives (0,
    // 0.7071, 0, 0.7071).
    float radians = CheckFloat(L, 1) * Mathf::Deg2Rad;
    return PushValue(L, Quaternion::AngleAxis(radians, VectorArg(L, 2)));
}

int Dot(lua_State* L)
{
    Quaternion a = Arg(L, 1);
    PushFloat(L, Quaternion::Dot(a, Arg(L, 2)));
    return 1;
}

int Euler(lua_State* L)
{
    // Takes either a Vector3 of degrees or three numbers. If the first argument is not a Vector3,
    // all three must be numbers.
    if (Vector3* v = TryValue<Vector3>(L, 1))
        return PushValue(L, Quaternion::FromEuler(v->x, v->y, v->z));
    float x = CheckFloat(L, 1);
    float y = CheckFloat(L, 2);
    return PushValue(L, Quaternion::FromEuler(x, y, CheckFloat(L, 3)));
}

int FromToRotation(lua_State* L)
{
    Vector3 from = VectorArg(L, 1);
    return PushValue(L, Quaternion::FromToRotation(from, VectorArg(L, 2)));
}

// The conjugate: the inverse of unit quaternions only.
int Inverse(lua_State* L)
{
    Quaternion q = Arg(L, 1);
    return PushValue(L, Quaternion{-q.x, -q.y, -q.z, q.w});
}

template <Quaternion (*Kernel)(const Quaternion&, const Quaternion&, float), bool Clamped>
int Interpolate(lua_State* L)
{
    Quaternion a = Arg(L, 1);
    Quaternion b = Arg(L, 2);
    float t = CheckFloat(L, 3);
    // Lerp and Slerp clamp t to [0, 1] first. The Unclamped forms pass t through, so t = 2
    // extrapolates.
    return PushValue(L, Kernel(a, b, Clamped ? Clamp01(t) : t));
}

int LookRotation(lua_State* L)
{
    Vector3 forward = VectorArg(L, 1);
    return PushValue(L, Quaternion::LookRotation(forward, OptUp(L, 2)));
}

int Multiply(lua_State* L)
{
    Quaternion a = Arg(L, 1);
    return PushValue(L, Quaternion::Multiply(a, Arg(L, 2)));
}

int Normalize(lua_State* L)
{
    // Writes in place on the userdata at 1. Both Quaternion.Normalize(q) and q:Normalize() use
    // this function, and both return nothing.
    Quaternion* q = Quaternion::Check(L, 1);
    *q = Quaternion::Normalized(*q);
    return 0;
}

// A negative step turns away from to; there is no lower bound.
int RotateTowards(lua_State* L)
{
    Quaternion from = Arg(L, 1);
    Quaternion to = Arg(L, 2);
    float maxDegreesDelta = CheckFloat(L, 3);
    float angle = Quaternion::Angle(from, to);
    if (angle == 0.0f)
        return PushValue(L, to);
    // The fraction maxDegreesDelta / angle is capped at 1, so a step that covers the whole angle
    // lands on to. Identity to 90° about y with step 30 slerps at t = 1/3 to 30°.
    return PushValue(L, Quaternion::SlerpUnclamped(from, to, Min(1.0f, maxDegreesDelta / angle)));
}

int Identity(lua_State* L)
{
    return PushValue(L, kIdentity);
}

int EqualsMethod(lua_State* L)
{
    Quaternion a = Arg(L, 1);
    Quaternion b = Arg(L, 2);
    // Exact componentwise ==, unlike __eq, so a NaN component makes it false.
    lua_pushboolean(L, a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
    return 1;
}

int SetMethod(lua_State* L)
{
    Quaternion* q = Quaternion::Check(L, 1);
    float x = CheckFloat(L, 2);
    float y = CheckFloat(L, 3);
    float z = CheckFloat(L, 4);
    // The components are stored as given, with no normalising.
    float w = CheckFloat(L, 5);
    *q = {x, y, z, w};
    return 0;
}

int SetFromToRotation(lua_State* L)
{
    Quaternion* q = Quaternion::Check(L, 1);
    Vector3 from = VectorArg(L, 2);
    *q = Quaternion::FromToRotation(from, VectorArg(L, 3));
    return 0;
}

int SetLookRotation(lua_State* L)
{
    Quaternion* q = Quaternion::Check(L, 1);
    Vector3 view = VectorArg(L, 2);
    *q = Quaternion::LookRotation(view, OptUp(L, 3));
    return 0;
}

int ToAngleAxis(lua_State* L)
{
    Quaternion n = Quaternion::Normalized(Arg(L, 1));
    double w = n.w;
    double r = std::sqrt(1.0 - w * w);
    // The angle is 2·acos(w) of the normalised w, in degrees, so w = 0.7071 gives 90 and w =
    // -0.7071 gives 270. r is sin(angle/2). Two results are returned, the angle and then the axis.
    float angle = Narrow(2.0 * std::acos(w)) * kRad2Deg;
    // No rotation has no axis of its own; right stands in.
    Vector3 axis = r > static_cast<double>(kZeroLimit) ? Vector3{Narrow(n.x / r), Narrow(n.y / r), Narrow(n.z / r)}
                                                       : kRight;
    PushFloat(L, angle);
    return 1 + PushValue(L, axis);
}

int GetEulerAngles(lua_State* L)
{
    // Computed fresh on each read into a new Vector3, so writing that vector's fields leaves q
    // unchanged. Only assigning eulerAngles rebuilds q.
    return PushValue(L, Quaternion::ToEulerAngles(Arg(L, 1)));
}

int SetEulerAngles(lua_State* L)
{
    Quaternion* q = Quaternion::Check(L, 1);
    Vector3 v = VectorArg(L, 2);
    *q = Quaternion::FromEuler(v.x, v.y, v.z);
    return 0;
}

int GetNormalized(lua_State* L)
{
    return PushValue(L, Quaternion::Normalized(Arg(L, 1)));
}

template <float Quaternion::*Field> int Get(lua_State* L)
{
    PushFloat(L, Quaternion::Check(L, 1)->*Field);
    return 1;
}

template <float Quaternion::*Field> int Set(lua_State* L)
{
    Quaternion* q = Quaternion::Check(L, 1);
    // Changes one component in place with no normalising.
    q->*Field = CheckFloat(L, 2);
    return 0;
}

// Not |dot|: q and -q, the same rotation, compare unequal.
int ApproximatelyEqual(lua_State* L)
{
    Quaternion a = Arg(L, 1);
    // Two rotations less than about 0.16° apart pass, because acos(0.999999) is about 0.00141 rad
    // and doubling it gives about 0.0028 rad.
    lua_pushboolean(L, Quaternion::Dot(a, Arg(L, 2)) > kSameRotation);
    return 1;
}

int MultiplyMeta(lua_State* L)
{
    // The left operand must be a Quaternion. A Vector3 on the right is rotated; anything else must
    // be a Quaternion and is composed.
    Quaternion q = Arg(L, 1);
    if (Vector3* v = TryValue<Vector3>(L, 2))
        return PushValue(L, Quaternion::Rotate(q, *v));
    return PushValue(L, Quaternion::Multiply(q, Arg(L, 2)));
}

int ToLiteral(lua_State* L)
{
    Quaternion q = Arg(L, 1);
    // LiteralCall writes each component so that the text reads back to the same floats.
    return PushString(L, LiteralCall("Quaternion", {q.x, q.y, q.z, q.w}));
}

int ToString(lua_State* L)
{
    Quaternion q = Arg(L, 1);
    // Five decimals. Magnitudes below 5e-6 print as 0.00000, so a residue such as -4e-8 in w shows
    // no minus sign.
    return PushString(L, FormatComponents("", {q.x, q.y, q.z, q.w}, 5, 5e-6f));
}

const TypeMember staticMethods[] = {
    {"new", New},
    {"Angle", Angle},
    {"AngleAxis", AngleAxis},
    {"Dot", Dot},
    {"Euler", Euler},
    {"FromToRotation", FromToRotation},
    {"Inverse", Inverse},
    {"Lerp", Interpolate<Quaternion::LerpUnclamped, true>},
    {"LerpUnclamped", Interpolate<Quaternion::LerpUnclamped, false>},
    {"LookRotation", LookRotation},
    {"Multiply", Multiply},
    {"Normalize", Normalize},
    {"RotateTowards", RotateTowards},
    {"Slerp", Interpolate<Quaternion::SlerpUnclamped, true>},
    {"SlerpUnclamped", Interpolate<Quaternion::SlerpUnclamped, false>},
    {nullptr, nullptr},
};

const TypeMember staticGetters[] = {
    {"identity", Identity},
    {nullptr, nullptr},
};

const TypeMember methods[] = {
    {"Equals", EqualsMethod},
    {"Normalize", Normalize},
    {"Set", SetMethod},
    {"SetFromToRotation", SetFromToRotation},
    {"SetLookRotation", SetLookRotation},
    {"ToAngleAxis", ToAngleAxis},
    {nullptr, nullptr},
};

const TypeMember getters[] = {
    {"eulerAngles", GetEulerAngles},
    {"normalized", GetNormalized},
    {"x", Get<&Quaternion::x>},
    {"y", Get<&Quaternion::y>},
    {"z", Get<&Quaternion::z>},
    {"w", Get<&Quaternion::w>},
    {nullptr, nullptr},
};

const TypeMember setters[] = {
    {"eulerAngles", SetEulerAngles},
    {"x", Set<&Quaternion::x>},
    {"y", Set<&Quaternion::y>},
    {"z", Set<&Quaternion::z>},
    {"w", Set<&Quaternion::w>},
    {nullptr, nullptr},
};

// __eq uses the dot-product test and Equals the exact one. Multiplication is defined only as
// __mul.
const TypeMember metaMethods[] = {
    {"__eq", ApproximatelyEqual},
    {"__mul", MultiplyMeta},
    {"__toliteral", ToLiteral},
    {"__tostring", ToString},
    {nullptr, nullptr},
};

const TypeMember noMembers[] = {{nullptr, nullptr}};

} // namespace

void Quaternion::Register(lua_State* L)
{
    // The Struct payload is sized to the four floats, which is where CheckValue and PushValue read
    // and write.
    static const TypeDescriptor descriptor{
        "Quaternion", 0,       0,       TypeFlagStruct, sizeof(Quaternion), staticMethods, staticGetters,
        noMembers,    methods, getters, setters,        metaMethods,
    };
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
