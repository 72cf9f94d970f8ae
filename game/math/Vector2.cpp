// Vector2 kernels and the script type "Vector2": constants, statics, methods,
// properties and meta methods.
#include "game/math/Vector2.h"

#include "game/math/MathSupport.h"
#include "game/math/Mathf.h"

#include "script/Type.h"
#include "script/VM.h"

#include <cmath>
#include <limits>

namespace Quorvale {

using namespace MathSupport;

// Scripts and the native side identify the Vector2 type by this name.
const TypeName Vector2::typeName("Vector2");

namespace {

// These component-wise operators are local to this file. They let SmoothDamp, Distance and the
// meta methods write vector arithmetic directly.
Vector2 operator+(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
Vector2 operator-(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
Vector2 operator*(const Vector2& v, float s) { return {v.x * s, v.y * s}; }

// Dot is file-local rather than a Vector2 member. Angle, Reflect, SmoothDamp and the Dot static
// all share it.
float Dot(const Vector2& a, const Vector2& b)
{
    return DotRounded({a.x, a.y}, {b.x, b.y});
}

} // namespace

// Check returns a pointer into the userdata payload itself. Writes through it, as in
// NormalizeMethod, ScaleMethod or SmoothDamp's velocity, change the script's value.
Vector2* Vector2::Check(lua_State* L, int index)
{
    return CheckValue<Vector2>(L, index);
}

float Vector2::SqrMagnitude(const Vector2& v)
{
    return Narrow(SquaredSum({v.x, v.y}));
}

float Vector2::Magnitude(const Vector2& v)
{
    return LengthRounded({v.x, v.y});
}

// Angle divides the dot product by the square root of the product of both squared lengths, taken
// in double. Example: (1, 0) and (0, 2) give d = 2 and c = 0, so the result is 90. When either
// vector is near zero, d falls under kAngleLimit and the result is 0 instead of a division by
// zero.
float Vector2::Angle(const Vector2& a, const Vector2& b)
{
    float la = SqrMagnitude(a);
    float lb = SqrMagnitude(b);
    float d = Narrow(std::sqrt(static_cast<double>(lb) * static_cast<double>(la)));
    if (d < kAngleLimit)
        return 0.0f;
    float c = Dot(a, b) / d;
    // Clamped so rounding never leaves acos's domain; a NaN stays NaN.
    c = c > 1.0f ? 1.0f : c;
    c = c < -1.0f ? -1.0f : c;
    return std::acos(c) * kRad2Deg;
}

// Normalized divides each component by the rounded length. At or under kNormalizeLimit it returns
// the zero vector, so normalising (0, 0) gives (0, 0) rather than NaN.
Vector2 Vector2::Normalized(const Vector2& v)
{
    float m = Magnitude(v);
    if (m <= kNormalizeLimit)
        return {0.0f, 0.0f};
    return {Mathf::Divide(v.x, m), Mathf::Divide(v.y, m)};
}

namespace {

// Arg copies the checked payload, so later writes to that argument can't change the value the
// caller holds.
Vector2 Arg(lua_State* L, int index)
{
    return *Vector2::Check(L, index);
}

int New(lua_State* L)
{
    float x = CheckFloat(L, 1);
    return PushValue(L, Vector2{x, CheckFloat(L, 2)});
}

int Angle(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    PushFloat(L, Vector2::Angle(a, Arg(L, 2)));
    return 1;
}

// ClampMagnitude keeps v when maxLength squared is strictly above its squared length. Otherwise it
// divides by the length and multiplies by maxLength. Example: (3, 4) with 2 gives s = 25 and m =
// 5, so the result is (1.2, 1.6). With exactly 5 the vector is recomputed as (3, 4).
int ClampMagnitude(lua_State* L)
{
    Vector2 v = Arg(L, 1);
    float maxLength = CheckFloat(L, 2);
    float s = Vector2::SqrMagnitude(v);
    if (maxLength * maxLength > s)
        return PushValue(L, v);
    float m = std::sqrt(s);
    return PushValue(L, Vector2{v.x / m * maxLength, v.y / m * maxLength});
}

int Distance(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    PushFloat(L, Vector2::Magnitude(a - Arg(L, 2)));
    return 1;
}

int DotFunction(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    PushFloat(L, Dot(a, Arg(L, 2)));
    return 1;
}

// LerpUnclampedBy serves both Lerp and LerpUnclamped, and only Lerp clamps t to [0, 1] first. For
// example, LerpUnclamped from (0, 0) to (1, 1) with t = 2 gives (2, 2).
int LerpUnclampedBy(lua_State* L, bool clamp)
{
    Vector2 a = Arg(L, 1);
    Vector2 b = Arg(L, 2);
    float t = CheckFloat(L, 3);
    if (clamp)
        t = Clamp01(t);
    return PushValue(L, Vector2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
}

int Lerp(lua_State* L)
{
    return LerpUnclampedBy(L, true);
}

int LerpUnclamped(lua_State* L)
{
    return LerpUnclampedBy(L, false);
}

int MagnitudeFunction(lua_State* L)
{
    PushFloat(L, Vector2::Magnitude(Arg(L, 1)));
    return 1;
}

// Max works per component, so the result may match neither argument: (1, 5) and (3, 2) give (3,
// 5).
int MaxFunction(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    Vector2 b = Arg(L, 2);
    return PushValue(L, Vector2{Max(a.x, b.x), Max(a.y, b.y)});
}

int MinFunction(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    Vector2 b = Arg(L, 2);
    return PushValue(L, Vector2{Min(a.x, b.x), Min(a.y, b.y)});
}

// Non-strict: a step of exactly the remaining distance lands on the target itself.
int MoveTowards(lua_State* L)
{
    // Example: current (0, 0), target (3, 4) and a step of 2 give s = 25, which is more than 4, so
    // the result is (1.2, 1.6). A negative step skips the arrival test and moves away from the
    // target by its size.
    Vector2 current = Arg(L, 1);
    Vector2 target = Arg(L, 2);
    float maxDistanceDelta = CheckFloat(L, 3);
    Vector2 d = target - current;
    float s = Vector2::SqrMagnitude(d);
    if (s == 0.0f || (maxDistanceDelta >= 0.0f && maxDistanceDelta * maxDistanceDelta >= s))
        return PushValue(L, target);
    float dist = std::sqrt(s);
    return PushValue(L, Vector2{current.x + d.x / dist * maxDistanceDelta, current.y + d.y / dist * maxDistanceDelta});
}

int NormalizeFunction(lua_State* L)
{
    return PushValue(L, Vector2::Normalized(Arg(L, 1)));
}

// Perpendicular rotates by +90 degrees, so (1, 0) becomes (0, 1).
int Perpendicular(lua_State* L)
{
    Vector2 v = Arg(L, 1);
    return PushValue(L, Vector2{-v.y, v.x});
}

// Reflect computes direction - 2(direction·normal)normal. Example: (1, -1) off (0, 1) gives f = 2
// and (1, 1).
int Reflect(lua_State* L)
{
    Vector2 direction = Arg(L, 1);
    Vector2 normal = Arg(L, 2);
    float f = -2.0f * Dot(direction, normal);
    return PushValue(L, Vector2{direction.x + f * normal.x, direction.y + f * normal.y});
}

int Scale(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    Vector2 b = Arg(L, 2);
    return PushValue(L, Vector2{a.x * b.x, a.y * b.y});
}

// Positive counter-clockwise: from (1, 0) to (0, 1) is +90.
int SignedAngle(lua_State* L)
{
    Vector2 from = Arg(L, 1);
    Vector2 to = Arg(L, 2);
    // The sign is the z of the 2D cross product. Parallel or zero vectors give 0 there and count
    // as positive.
    float sign = from.x * to.y - from.y * to.x < 0.0f ? -1.0f : 1.0f;
    PushFloat(L, Vector2::Angle(from, to) * sign);
    return 1;
}

// Argument 3 must be a Vector2 userdata. Its payload is overwritten with the new velocity and is
// also returned as the second result. maxSpeed defaults to infinity. When argument 6 is none or
// nil, deltaTime comes from Mathf::DefaultDeltaTime.
int SmoothDamp(lua_State* L)
{
    Vector2 current = Arg(L, 1);
    Vector2 goal = Arg(L, 2);
    Vector2* velocityValue = Vector2::Check(L, 3);
    float smoothTime = CheckFloat(L, 4);
    float maxSpeed = OptFloat(L, 5, Mathf::Infinity);
    float deltaTime = lua_isnoneornil(L, 6) ? Mathf::DefaultDeltaTime(L) : CheckFloat(L, 6);

    Vector2 velocity = *velocityValue;
    // The floor keeps omega = 2 / smoothTime finite when smoothTime is zero or negative.
    smoothTime = Max(0.0001f, smoothTime);
    float omega = 2.0f / smoothTime;
    float k = SmoothDampFactor(omega * deltaTime);
    Vector2 change = current - goal;
    // This limits how far current may lie from goal. Longer offsets are scaled down to this
    // length, which moves the effective start closer. With an infinite maxSpeed the test is never
    // true.
    float maxChange = maxSpeed * smoothTime;
    float s = Vector2::SqrMagnitude(change);
    if (s > maxChange * maxChange)
    {
        float length = Narrow(std::sqrt(static_cast<double>(s)));
        change = Vector2{Mathf::Divide(change.x, length), Mathf::Divide(change.y, length)} * maxChange;
    }
    Vector2 temp = (velocity + change * omega) * deltaTime;
    velocity = (velocity - temp * omega) * k;
    Vector2 output = (current - change) + (change + temp) * k;
    // If goal - current and output - goal point the same way, the step went past the goal. Output
    // then snaps to goal and velocity is zeroed.
    if (Dot(goal - current, output - goal) > 0.0f)
    {
        output = goal;
        velocity = {0.0f, 0.0f};
    }
    *velocityValue = velocity;
    PushValue(L, output);
    // The output counts as one result, and the count PushValue returns for the velocity is added
    // to it.
    return 1 + PushValue(L, velocity);
}

int SqrMagnitudeFunction(lua_State* L)
{
    PushFloat(L, Vector2::SqrMagnitude(Arg(L, 1)));
    return 1;
}

// Equals tests exact component equality, unlike the __eq meta method, which tolerates a small
// squared distance.
int EqualsMethod(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    Vector2 b = Arg(L, 2);
    lua_pushboolean(L, a.x == b.x && a.y == b.y);
    return 1;
}

// This changes the receiver in place and returns nothing. The normalized getter and the static
// Normalize push a new value instead.
int NormalizeMethod(lua_State* L)
{
    Vector2* v = Vector2::Check(L, 1);
    *v = Vector2::Normalized(*v);
    return 0;
}

int ScaleMethod(lua_State* L)
{
    Vector2* v = Vector2::Check(L, 1);
    Vector2 other = Arg(L, 2);
    v->x *= other.x;
    v->y *= other.y;
    return 0;
}

// Both numbers are checked before anything is written, so a bad y argument leaves the vector
// unchanged.
int SetMethod(lua_State* L)
{
    Vector2* v = Vector2::Check(L, 1);
    float x = CheckFloat(L, 2);
    float y = CheckFloat(L, 3);
    *v = {x, y};
    return 0;
}

// Each field gets one instance through a pointer-to-member, so x and y share this code.
template <float Vector2::*Field> int Get(lua_State* L)
{
    PushFloat(L, Vector2::Check(L, 1)->*Field);
    return 1;
}

template <float Vector2::*Field> int Set(lua_State* L)
{
    Vector2* v = Vector2::Check(L, 1);
    v->*Field = CheckFloat(L, 2);
    return 0;
}

int Add(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    return PushValue(L, a + Arg(L, 2));
}

int Subtract(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    return PushValue(L, a - Arg(L, 2));
}

// Vector times number or number times vector; two vectors fail the number check.
int Multiply(lua_State* L)
{
    if (Vector2* v = TryValue<Vector2>(L, 1))
    {
        Vector2 value = *v;
        return PushValue(L, value * CheckFloat(L, 2));
    }
    float s = CheckFloat(L, 1);
    Vector2 v = Arg(L, 2);
    return PushValue(L, Vector2{s * v.x, s * v.y});
}

int Divide(lua_State* L)
{
    Vector2 v = Arg(L, 1);
    float s = CheckFloat(L, 2);
    return PushValue(L, Vector2{Mathf::Divide(v.x, s), Mathf::Divide(v.y, s)});
}

int Negate(lua_State* L)
{
    Vector2 v = Arg(L, 1);
    return PushValue(L, Vector2{-v.x, -v.y});
}

// ApproximatelyEqual is registered as __eq. It is true when the squared distance is below
// kEqualityTolerance, so nearly equal vectors compare equal in scripts.
int ApproximatelyEqual(lua_State* L)
{
    Vector2 a = Arg(L, 1);
    lua_pushboolean(L, Vector2::SqrMagnitude(a - Arg(L, 2)) < kEqualityTolerance);
    return 1;
}

int ToString(lua_State* L)
{
    Vector2 v = Arg(L, 1);
    return PushString(L, FormatComponents("", {v.x, v.y}, 2, 0.005f));
}

int ToLiteral(lua_State* L)
{
    Vector2 v = Arg(L, 1);
    return PushString(L, LiteralCall("Vector2", {v.x, v.y}));
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The values of the constant properties; Constant<i> pushes entry i.
constexpr Vector2 kConstants[] = {
    Vector2{0.0f, -1.0f},
    Vector2{-1.0f, 0.0f},
    Vector2{-kInfinity, -kInfinity},
    Vector2{1.0f, 1.0f},
    Vector2{kInfinity, kInfinity},
    Vector2{1.0f, 0.0f},
    Vector2{0.0f, 1.0f},
    Vector2{0.0f, 0.0f},
};

template <int Index> int Constant(lua_State* L)
{
    return PushValue(L, kConstants[Index]);
}


// Each name's Constant index must match its kConstants entry; down, for example, is entry 0, (0,
// -1). The null pair ends the table.
const TypeMember staticGetters[] = {
    {"down", Constant<0>},
    {"left", Constant<1>},
    {"negativeInfinity", Constant<2>},
    {"one", Constant<3>},
    {"positiveInfinity", Constant<4>},
    {"right", Constant<5>},
    {"up", Constant<6>},
    {"zero", Constant<7>},
    {nullptr, nullptr},
};

const TypeMember staticMethods[] = {
    {"new", New},
    {"Angle", Angle},
    {"ClampMagnitude", ClampMagnitude},
    {"Distance", Distance},
    {"Dot", DotFunction},
    {"Lerp", Lerp},
    {"LerpUnclamped", LerpUnclamped},
    {"Magnitude", MagnitudeFunction},
    {"Max", MaxFunction},
    {"Min", MinFunction},
    {"MoveTowards", MoveTowards},
    {"Normalize", NormalizeFunction},
    {"Perpendicular", Perpendicular},
    {"Reflect", Reflect},
    {"Scale", Scale},
    {"SignedAngle", SignedAngle},
    {"SmoothDamp", SmoothDamp},
    {"SqrMagnitude", SqrMagnitudeFunction},
    {nullptr, nullptr},
};

// The instance SqrMagnitude reuses the static function, because both read argument 1, which here
// is the receiver.
const TypeMember methods[] = {
    {"Equals", EqualsMethod},
    {"Normalize", NormalizeMethod},
    {"Scale", ScaleMethod},
    {"Set", SetMethod},
    {"SqrMagnitude", SqrMagnitudeFunction},
    {nullptr, nullptr},
};

// Getters receive the value as argument 1, so the static helpers also serve as magnitude,
// normalized and sqrMagnitude.
const TypeMember getters[] = {
    {"x", Get<&Vector2::x>},
    {"y", Get<&Vector2::y>},
    {"magnitude", MagnitudeFunction},
    {"normalized", NormalizeFunction},
    {"sqrMagnitude", SqrMagnitudeFunction},
    {nullptr, nullptr},
};

const TypeMember setters[] = {
    {"x", Set<&Vector2::x>},
    {"y", Set<&Vector2::y>},
    {nullptr, nullptr},
};

const TypeMember metaMethods[] = {
    {"__add", Add},
    {"__sub", Subtract},
    {"__mul", Multiply},
    {"__div", Divide},
    {"__unm", Negate},
    {"__eq", ApproximatelyEqual},
    {"__tostring", ToString},
    {"__toliteral", ToLiteral},
    {nullptr, nullptr},
};

const TypeMember noMembers[] = {{nullptr, nullptr}};

} // namespace

// The descriptor is a function-static, built on the first call and kept for the rest of the
// program. It marks the type as a Struct of sizeof(Vector2) bytes and passes in every table above.
void Vector2::Register(lua_State* L)
{
    static const TypeDescriptor descriptor{
        "Vector2", 0,       0,       TypeFlagStruct, sizeof(Vector2), staticMethods, staticGetters,
        noMembers, methods, getters, setters,        metaMethods,
    };
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
