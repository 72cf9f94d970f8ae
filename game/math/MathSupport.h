// What the math types share: script numbers narrowed to float32 and widened back, the
// sums that run in double and round once, explicit float-to-integer conversions, the
// argument checks and constructors of Struct values, and the printed and literal texts.
#pragma once

#include "script/Type.h"

#include <lua.h>
#include <lualib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace Quorvale {

namespace MathSupport {

// Below this squared length of the difference two values compare equal with ==
// (the square of the float 1e-5).
inline constexpr float kEqualityTolerance = std::bit_cast<float>(0x2EDBE6FEu);
// Vectors at most this long normalise to zero.
inline constexpr float kNormalizeLimit = 1e-5f;
// Below this product of lengths the angle between two vectors is 0.
inline constexpr float kAngleLimit = 1e-15f;
// The vector types' radians-to-degrees factor: the float nearest 57.29578, one step above
// Mathf.Rad2Deg.
inline constexpr float kRad2Deg = 57.29578f;
// Squared lengths below this count as zero for projections (Mathf.Epsilon).
inline constexpr float kProjectLimit = std::bit_cast<float>(0x34000001u);

// IEEE 754 narrowing: rounds to nearest, overflows to an infinity, keeps NaN.
inline float Narrow(double value)
{
    return static_cast<float>(value);
}

inline float CheckFloat(lua_State* L, int index)
{
    return Narrow(luaL_checknumber(L, index));
}

inline float OptFloat(lua_State* L, int index, float fallback)
{
    return lua_isnoneornil(L, index) ? fallback : CheckFloat(L, index);
}

inline void PushFloat(lua_State* L, float value)
{
    lua_pushnumber(L, static_cast<double>(value));
}

// The comparison forms scripts see: a NaN on either side gives the second operand.
inline float Min(float a, float b)
{
    return a < b ? a : b;
}

inline float Max(float a, float b)
{
    return a > b ? a : b;
}

// min(t, 1), then max(that, 0): a NaN t counts as 1.
inline float Clamp01(float t)
{
    return Max(Min(t, 1.0f), 0.0f);
}

// Products and their sum in double, rounded to float32 once.
inline float DotRounded(std::initializer_list<float> a, std::initializer_list<float> b)
{
    double sum = 0.0;
    const float* right = b.begin();
    for (float left : a)
        sum += static_cast<double>(left) * static_cast<double>(*right++);
    return Narrow(sum);
}

inline double SquaredSum(std::initializer_list<float> components)
{
    double sum = 0.0;
    for (float c : components)
        sum += static_cast<double>(c) * static_cast<double>(c);
    return sum;
}

// The length from the double sum of squares and its double square root, rounded once.
inline float LengthRounded(std::initializer_list<float> components)
{
    return Narrow(std::sqrt(SquaredSum(components)));
}

// The damping factor of the vector SmoothDamps for x = omega * deltaTime: the cubic
// approximation of exp(-x), evaluated in double and rounded once.
float SmoothDampFactor(float x);

// Truncation towards zero, saturating at both ends of the 32-bit range; NaN gives
// nanResult. Never the undefined C++ conversion.
int32_t TruncateToInt32(float value, int32_t nanResult = 0);

// "(%.Nf, %.Nf, ...)" after prefix, in the C locale; components whose magnitude is below
// printLimit print as 0, so a tiny negative value never shows a minus sign.
std::string FormatComponents(const char* prefix, std::initializer_list<float> components, int precision,
                             float printLimit);
// "T.new(a,b,...)" with every component widened and written as the literal writer writes
// numbers, so the text reads back to the same floats (non-finite ones included).
std::string LiteralCall(const char* typeName, std::initializer_list<float> components);

// The payload of the Struct of type T at index, in place; the type binding's errors.
template <class T> T* CheckValue(lua_State* L, int index)
{
    TypedUserData* value = nullptr;
    Lua::CheckStruct(L, index, T::typeName.code, &value);
    return &As<T>(value);
}

// The payload when the value at index is a T, else null.
template <class T> T* TryValue(lua_State* L, int index)
{
    TypedUserData* value = Lua::TryGetStruct(L, index, T::typeName.code);
    return value != nullptr ? &As<T>(value) : nullptr;
}

// A new userdata holding value, left on the stack.
template <class T> int PushValue(lua_State* L, const T& value)
{
    As<T>(Lua::NewUserData(L, T::typeName)) = value;
    return 1;
}

inline int PushString(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

} // namespace MathSupport

// Registers Mathf, Vector2, Vector3, Quaternion and Color with the state's VM.
void RegisterMathTypes(lua_State* L);

} // namespace Quorvale
