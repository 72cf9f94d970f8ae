// Vector3 kernels and the script type "Vector3": constants, statics, methods,
// properties and meta methods.
#include "game/math/Vector3.h"

#include "game/math/MathSupport.h"
#include "game/math/Mathf.h"

#include "script/Type.h"
#include "script/VM.h"

#include <cmath>
#include <limits>

namespace Quorvale {

using namespace MathSupport;

// Scripts and the native side identify the Vector3 type by this name.
const TypeName Vector3::typeName("Vector3");

namespace {

// These file-local operators let SmoothDamp, Reflect, Distance and the meta methods write vector
// arithmetic directly.
Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator*(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

} // namespace

// Check returns a pointer into the userdata payload, so the in-place methods, the setters and
// SmoothDamp's velocity write straight into the script's value.
Vector3* Vector3::Check(lua_State* L, int index)
{
    return CheckValue<Vector3>(L, index);
}

float Vector3::SqrMagnitude(const Vector3& v)
{
    return Narrow(SquaredSum({v.x, v.y, v.z}));
}

float Vector3::Magnitude(const Vector3& v)
{
    return LengthRounded({v.x, v.y, v.z});
}

float Vector3::Dot(const Vector3& a, const Vector3& b)
{
    return DotRounded({a.x, a.y, a.z}, {b.x, b.y, b.z});
}

// Normalized returns the zero vector at or under kNormalizeLimit. Otherwise it divides each
// component by the rounded length.
Vector3 Vector3::Normalized(const Vector3& v)
{
    float m = Magnitude(v);
    if (m <= kNormalizeLimit)
        return {0.0f, 0.0f, 0.0f};
    return {Mathf::Divide(v.x, m), Mathf::Divide(v.y, m), Mathf::Divide(v.z, m)};
}

// The products and differences are taken in double and each component is narrowed once. Example:
// right (1, 0, 0) × up (0, 1, 0) gives (0, 0, 1), forward.
Vector3 Vector3::Cross(const Vector3& a, const Vector3& b)
{
    double ax = a.x, ay = a.y, az = a.z;
    double bx = b.x, by = b.y, bz = b.z;
    return {Narrow(ay * bz - az * by), Narrow(az * bx - ax * bz), Narrow(ax * by - ay * bx)};
}

// AngleRadians divides the dot product by the square root of the product of the squared lengths.
// Below kAngleLimit, meaning either vector is near zero, it returns 0. Example: (1, 0, 0) and (0,
// 0, 3) give d = 3 and c = 0, so the result is π/2.
float Vector3::AngleRadians(const Vector3& a, const Vector3& b)
{
    float la = SqrMagnitude(a);
    float lb = SqrMagnitude(b);
    float d = Narrow(std::sqrt(static_cast<double>(la) * static_cast<double>(lb)));
    if (d < kAngleLimit)
        return 0.0f;
    float c = Dot(a, b) / d;
    // Clamped so rounding never leaves acos's domain; a NaN stays NaN.
    c = c > 1.0f ? 1.0f : c;
    c = c < -1.0f ? -1.0f : c;
    return std::acos(c);
}

float Vector3::Angle(const Vector3& a, const Vector3& b)
{
    return AngleRadians(a, b) * kRad2Deg;
}

// Project scales onNormal by dot / |onNormal|², so onNormal need not be unit length. Example: v =
// (2, 3, 0) on (0, 2, 0) gives s = 4 and d = 6, so the result is (0, 3, 0). A normal whose squared
// length is under kProjectLimit gives zero.
Vector3 Vector3::Project(const Vector3& v, const Vector3& onNormal)
{
    float s = SqrMagnitude(onNormal);
    if (s < kProjectLimit)
        return {0.0f, 0.0f, 0.0f};
    float d = Dot(v, onNormal);
    return {Mathf::Divide(onNormal.x * d, s), Mathf::Divide(onNormal.y * d, s), Mathf::Divide(onNormal.z * d, s)};
}

// Scale puts the scalar first, matching the number-times-vector case of Multiply.
Vector3 Vector3::Scale(float s, const Vector3& v)
{
    return {s * v.x, s * v.y, s * v.z};
}

// ScaleInPlace writes the product through v and returns the new value.
Vector3 Vector3::ScaleInPlace(Vector3* v, float s)
{
    *v = *v * s;
    return *v;
}

// AddInPlace writes the sum through a and returns the new value.
Vector3 Vector3::AddInPlace(Vector3* a, const Vector3& b)
{
    *a = *a + b;
    return *a;
}

namespace {

// Arg copies the checked payload, so the caller keeps a value apart from the userdata.
Vector3 Arg(lua_State* L, int index)
{
    return *Vector3::Check(L, index);
}

int New(lua_State* L)
{
    float x = CheckFloat(L, 1);
    float y = CheckFloat(L, 2);
    return PushValue(L, Vector3{x, y, CheckFloat(L, 3)});
}

int Angle(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    PushFloat(L, Vector3::Angle(a, Arg(L, 2)));
    return 1;
}

// ClampMagnitude keeps v when maxLength squared is strictly above its squared length; otherwise it
// rescales v to length maxLength. Example: (0, 3, 4) with 2 gives (0, 1.2, 1.6).
int ClampMagnitude(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    float maxLength = CheckFloat(L, 2);
    float s = Vector3::SqrMagnitude(v);
    if (maxLength * maxLength > s)
        return PushValue(L, v);
    float m = std::sqrt(s);
    return PushValue(L, Vector3{v.x / m * maxLength, v.y / m * maxLength, v.z / m * maxLength});
}

int Cross(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    return PushValue(L, Vector3::Cross(a, Arg(L, 2)));
}

int Distance(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    PushFloat(L, Vector3::Magnitude(a - Arg(L, 2)));
    return 1;
}

int Dot(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    PushFloat(L, Vector3::Dot(a, Arg(L, 2)));
    return 1;
}

// LerpBy serves both Lerp and LerpUnclamped; only Lerp clamps t into [0, 1].
int LerpBy(lua_State* L, bool clamp)
{
    Vector3 a = Arg(L, 1);
    Vector3 b = Arg(L, 2);
    float t = CheckFloat(L, 3);
    if (clamp)
        t = Clamp01(t);
    return PushValue(L, Vector3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
}

int Lerp(lua_State* L)
{
    return LerpBy(L, true);
}

int LerpUnclamped(lua_State* L)
{
    return LerpBy(L, false);
}

int Magnitude(lua_State* L)
{
    PushFloat(L, Vector3::Magnitude(Arg(L, 1)));
    return 1;
}

// Max works per component: (1, 5, 0) and (3, 2, 0) give (3, 5, 0).
int MaxFunction(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    Vector3 b = Arg(L, 2);
    return PushValue(L, Vector3{Max(a.x, b.x), Max(a.y, b.y), Max(a.z, b.z)});
}

int MinFunction(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    Vector3 b = Arg(L, 2);
    return PushValue(L, Vector3{Min(a.x, b.x), Min(a.y, b.y), Min(a.z, b.z)});
}

// Strict, unlike Vector2's: a step of exactly the remaining distance is computed, and a
// zero step stays put.
int MoveTowards(lua_State* L)
{
    // Example: current (0, 0, 0), target (0, 0, 2) and a step of 2 give s = 4, and 4 > 4 fails, so
    // (0, 0, 2) is computed. A negative step moves away from the target.
    Vector3 current = Arg(L, 1);
    Vector3 target = Arg(L, 2);
    float maxDistanceDelta = CheckFloat(L, 3);
    Vector3 d = target - current;
    float s = Vector3::SqrMagnitude(d);
    if (s == 0.0f || (maxDistanceDelta > 0.0f && maxDistanceDelta * maxDistanceDelta > s))
        return PushValue(L, target);
    float dist = std::sqrt(s);
    return PushValue(L, Vector3{current.x + d.x / dist * maxDistanceDelta, current.y + d.y / dist * maxDistanceDelta,
                                current.z + d.z / dist * maxDistanceDelta});
}

int Normalize(lua_State* L)
{
    return PushValue(L, Vector3::Normalized(Arg(L, 1)));
}

// Returns new vectors; the arguments keep their values. The binormal is optional and
// anything but a Vector3 in its place is ignored.
int OrthoNormalize(lua_State* L)
{
    // This is Gram-Schmidt. The tangent loses its part along normal, and the binormal loses its
    // parts along normal and the new tangent. Project divides by squared length, so neither needs
    // normalising first. Example: normal (0, 2, 0) and tangent (1, 1, 0) give (0, 1, 0) and (1, 0,
    // 0). A tangent parallel to normal leaves t zero, and it stays zero after normalising.
    Vector3 normal = Arg(L, 1);
    Vector3 tangent = Arg(L, 2);
    // Read before the results are pushed: with two arguments, index 3 becomes a result.
    Vector3* binormal = TryValue<Vector3>(L, 3);
    Vector3 t = tangent - Vector3::Project(tangent, normal);
    Vector3 b{};
    if (binormal != nullptr)
        b = (*binormal - Vector3::Project(*binormal, normal)) - Vector3::Project(*binormal, t);
    PushValue(L, Vector3::Normalized(normal));
    PushValue(L, Vector3::Normalized(t));
    if (binormal == nullptr)
        return 2;
    PushValue(L, Vector3::Normalized(b));
    return 3;
}

int Project(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    return PushValue(L, Vector3::Project(v, Arg(L, 2)));
}

// A normal under kProjectLimit gives v unchanged, the same as subtracting the zero projection.
int ProjectOnPlane(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    Vector3 normal = Arg(L, 2);
    if (Vector3::SqrMagnitude(normal) < kProjectLimit)
        return PushValue(L, v);
    return PushValue(L, v - Vector3::Project(v, normal));
}

// Example: direction (1, -1, 0) off normal (0, 1, 0) gives f = 2 and (1, 1, 0). The result is a
// true mirror image only for a unit-length normal.
int Reflect(lua_State* L)
{
    Vector3 direction = Arg(L, 1);
    Vector3 normal = Arg(L, 2);
    float f = -2.0f * Vector3::Dot(direction, normal);
    return PushValue(L, direction + normal * f);
}

int Scale(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    Vector3 b = Arg(L, 2);
    return PushValue(L, Vector3{a.x * b.x, a.y * b.y, a.z * b.z});
}

// Negative when from x to points against axis: SignedAngle(right, forward, up) is -90.
int SignedAngle(lua_State* L)
{
    Vector3 from = Arg(L, 1);
    Vector3 to = Arg(L, 2);
    Vector3 axis = Arg(L, 3);
    // The sign compares axis with from × to. A zero cross product, from parallel or zero vectors,
    // counts as positive.
    float sign = Vector3::Dot(axis, Vector3::Cross(from, to)) < 0.0f ? -1.0f : 1.0f;
    PushFloat(L, Vector3::Angle(from, to) * sign);
    return 1;
}

// Argument 3 must be a Vector3 userdata. Its payload is overwritten with the new velocity and is
// also returned as the second result. maxSpeed defaults to infinity, and deltaTime defaults to
// Mathf::DefaultDeltaTime when argument 6 is none or nil.
int SmoothDamp(lua_State* L)
{
    Vector3 current = Arg(L, 1);
    Vector3 goal = Arg(L, 2);
    Vector3* velocityValue = Vector3::Check(L, 3);
    float smoothTime = CheckFloat(L, 4);
    float maxSpeed = OptFloat(L, 5, Mathf::Infinity);
    float deltaTime = lua_isnoneornil(L, 6) ? Mathf::DefaultDeltaTime(L) : CheckFloat(L, 6);

    Vector3 velocity = *velocityValue;
    // The floor keeps omega = 2 / smoothTime finite for zero or negative smoothTime. This floor is
    // larger than Vector2's.
    smoothTime = Max(0.001f, smoothTime);
    float omega = 2.0f / smoothTime;
    float k = SmoothDampFactor(omega * deltaTime);
    Vector3 change = current - goal;
    // Offsets longer than maxSpeed × smoothTime are scaled down to that length. An infinite
    // maxSpeed never triggers the scaling.
    float maxChange = maxSpeed * smoothTime;
    float s = Vector3::SqrMagnitude(change);
    if (s > maxChange * maxChange)
    {
        float length = Narrow(std::sqrt(static_cast<double>(s)));
        change = Vector3{Mathf::Divide(change.x, length), Mathf::Divide(change.y, length),
                         Mathf::Divide(change.z, length)} *
                 maxChange;
    }
    Vector3 temp = (velocity + change * omega) * deltaTime;
    velocity = (velocity - temp * omega) * k;
    Vector3 output = (current - change) + (change + temp) * k;
    // A positive dot means output passed the goal. Output then snaps to goal and the stored
    // velocity becomes zero.
    if (Vector3::Dot(goal - current, output - goal) > 0.0f)
    {
        output = goal;
        velocity = {0.0f, 0.0f, 0.0f};
    }
    *velocityValue = velocity;
    PushValue(L, output);
    // The output counts as one result, and the count PushValue returns for the velocity is added
    // to it.
    return 1 + PushValue(L, velocity);
}

int SqrMagnitude(lua_State* L)
{
    PushFloat(L, Vector3::SqrMagnitude(Arg(L, 1)));
    return 1;
}

// Equals tests exact equality per component. The __eq meta method instead tolerates a squared
// distance below kEqualityTolerance.
int EqualsMethod(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    Vector3 b = Arg(L, 2);
    lua_pushboolean(L, a.x == b.x && a.y == b.y && a.z == b.z);
    return 1;
}

// This changes the receiver in place and returns nothing. The normalized getter pushes a new value
// instead.
int NormalizeMethod(lua_State* L)
{
    Vector3* v = Vector3::Check(L, 1);
    *v = Vector3::Normalized(*v);
    return 0;
}

int ScaleMethod(lua_State* L)
{
    Vector3* v = Vector3::Check(L, 1);
    Vector3 other = Arg(L, 2);
    *v = Vector3{v->x * other.x, v->y * other.y, v->z * other.z};
    return 0;
}

// All three numbers are checked before the write, so a bad z leaves the vector unchanged.
int SetMethod(lua_State* L)
{
    Vector3* v = Vector3::Check(L, 1);
    float x = CheckFloat(L, 2);
    float y = CheckFloat(L, 3);
    float z = CheckFloat(L, 4);
    *v = {x, y, z};
    return 0;
}

template <float Vector3::*Field> int Get(lua_State* L)
{
    PushFloat(L, Vector3::Check(L, 1)->*Field);
    return 1;
}

template <float Vector3::*Field> int Set(lua_State* L)
{
    Vector3* v = Vector3::Check(L, 1);
    v->*Field = CheckFloat(L, 2);
    return 0;
}

int Add(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    return PushValue(L, a + Arg(L, 2));
}

int Subtract(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    return PushValue(L, a - Arg(L, 2));
}

// Vector times number or number times vector; two vectors fail the number check.
int Multiply(lua_State* L)
{
    // TryValue lets a number in argument 1 fall through to the scalar-first branch instead of
    // raising an error.
    if (Vector3* v = TryValue<Vector3>(L, 1))
    {
        Vector3 value = *v;
        return PushValue(L, value * CheckFloat(L, 2));
    }
    float s = CheckFloat(L, 1);
    return PushValue(L, Vector3::Scale(s, Arg(L, 2)));
}

int Divide(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    float s = CheckFloat(L, 2);
    return PushValue(L, Vector3{Mathf::Divide(v.x, s), Mathf::Divide(v.y, s), Mathf::Divide(v.z, s)});
}

int Negate(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    return PushValue(L, Vector3{-v.x, -v.y, -v.z});
}

// ApproximatelyEqual is registered as __eq, so vectors closer than the tolerance compare equal in
// scripts.
int ApproximatelyEqual(lua_State* L)
{
    Vector3 a = Arg(L, 1);
    lua_pushboolean(L, Vector3::SqrMagnitude(a - Arg(L, 2)) < kEqualityTolerance);
    return 1;
}

int ToString(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    return PushString(L, FormatComponents("", {v.x, v.y, v.z}, 2, 0.005f));
}

int ToLiteral(lua_State* L)
{
    Vector3 v = Arg(L, 1);
    return PushString(L, LiteralCall("Vector3", {v.x, v.y, v.z}));
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The values of the constant properties; Constant<i> pushes entry i.
constexpr Vector3 kConstants[] = {
    Vector3{0.0f, 0.0f, -1.0f},
    Vector3{0.0f, -1.0f, 0.0f},
    Vector3{0.0f, 0.0f, 1.0f},
    Vector3{-1.0f, 0.0f, 0.0f},
    Vector3{-kInfinity, -kInfinity, -kInfinity},
    Vector3{1.0f, 1.0f, 1.0f},
    Vector3{kInfinity, kInfinity, kInfinity},
    Vector3{1.0f, 0.0f, 0.0f},
    Vector3{0.0f, 1.0f, 0.0f},
    Vector3{0.0f, 0.0f, 0.0f},
};

template <int Index> int Constant(lua_State* L)
{
    return PushValue(L, kConstants[Index]);
}


// Each index must match kConstants' order; back, for example, is entry 0, (0, 0, -1). The null
// pair ends the table.
const TypeMember staticGetters[] = {
    {"back", Constant<0>},
    {"down", Constant<1>},
    {"forward", Constant<2>},
    {"left", Constant<3>},
    {"negativeInfinity", Constant<4>},
    {"one", Constant<5>},
    {"positiveInfinity", Constant<6>},
    {"right", Constant<7>},
    {"up", Constant<8>},
    {"zero", Constant<9>},
    {nullptr, nullptr},
};

const TypeMember staticMethods[] = {
    {"new", New},
    {"Angle", Angle},
    {"ClampMagnitude", ClampMagnitude},
    {"Cross", Cross},
    {"Distance", Distance},
    {"Dot", Dot},
    {"Lerp", Lerp},
    {"LerpUnclamped", LerpUnclamped},
    {"Magnitude", Magnitude},
    {"Max", MaxFunction},
    {"Min", MinFunction},
    {"MoveTowards", MoveTowards},
    {"Normalize", Normalize},
    {"OrthoNormalize", OrthoNormalize},
    {"Project", Project},
    {"ProjectOnPlane", ProjectOnPlane},
    {"Reflect", Reflect},
    {"Scale", Scale},
    {"SignedAngle", SignedAngle},
    {"SmoothDamp", SmoothDamp},
    {"SqrMagnitude", SqrMagnitude},
    {nullptr, nullptr},
};

const TypeMember methods[] = {
    {"Equals", EqualsMethod},
    {"Normalize", NormalizeMethod},
    {"Scale", ScaleMethod},
    {"Set", SetMethod},
    {nullptr, nullptr},
};

// Getters receive the value as argument 1, so the static helpers double as magnitude, normalized
// and sqrMagnitude.
const TypeMember getters[] = {
    {"x", Get<&Vector3::x>},
    {"y", Get<&Vector3::y>},
    {"z", Get<&Vector3::z>},
    {"magnitude", Magnitude},
    {"normalized", Normalize},
    {"sqrMagnitude", SqrMagnitude},
    {nullptr, nullptr},
};

// The getters above that only read their value: a member lookup runs them in its own frame.
const lua_CFunction plainGetters[] = {Get<&Vector3::x>, Get<&Vector3::y>, Get<&Vector3::z>, Magnitude, SqrMagnitude};

// Only the components have setters.
const TypeMember setters[] = {
    {"x", Set<&Vector3::x>},
    {"y", Set<&Vector3::y>},
    {"z", Set<&Vector3::z>},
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

// The function-static descriptor is built once. SetPlainGetters is then applied to the Type that
// RegisterType returns, after the type exists.
void Vector3::Register(lua_State* L)
{
    static const TypeDescriptor descriptor{
        "Vector3", 0,       0,       TypeFlagStruct, sizeof(Vector3), staticMethods, staticGetters,
        noMembers, methods, getters, setters,        metaMethods,
    };
    Type* type = Lua::VM::FromState(L).RegisterType(descriptor, L);
    type->SetPlainGetters(plainGetters);
}

} // namespace Quorvale
