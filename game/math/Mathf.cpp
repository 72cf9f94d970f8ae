// The Mathf kernels and the script type "Mathf": every argument narrowed to float32,
// every result computed in float32 and widened back.
#include "game/math/Mathf.h"

#include "game/math/MathSupport.h"

#include "script/Type.h"
#include "script/VM.h"

#include <cmath>

namespace Quorvale {

using MathSupport::CheckFloat;
using MathSupport::Clamp01;
using MathSupport::Max;
using MathSupport::Min;
using MathSupport::PushFloat;

const TypeName Mathf::typeName("Mathf");

// Each call uses the float overload of the <cmath> function, so the result is computed and rounded
// in single precision. Out-of-domain input gives NaN rather than a script error, e.g. Acos(2) is
// NaN and Sqrt(-1) is NaN.
float Mathf::Acos(float x) { return std::acos(x); }
float Mathf::Asin(float x) { return std::asin(x); }
float Mathf::Atan(float x) { return std::atan(x); }
float Mathf::Atan2(float y, float x) { return std::atan2(y, x); }
float Mathf::Ceil(float x) { return std::ceil(x); }
float Mathf::Cos(float x) { return std::cos(x); }
float Mathf::Floor(float x) { return std::floor(x); }
// std::round sends halves away from zero, so Round(2.5) is 3 and Round(-2.5) is -3.
float Mathf::Round(float x) { return std::round(x); }
float Mathf::Sin(float x) { return std::sin(x); }
float Mathf::Tan(float x) { return std::tan(x); }
float Mathf::Sqrt(float x) { return std::sqrt(x); }
double Mathf::Sqrt(double x) { return std::sqrt(x); }

namespace {

// t - floor(t / length) * length, kept within [0, length].
float Repeat(float t, float length)
{
    // With t = -30 and length 360, floor(-30/360) = -1, so r = -30 + 360 = 330. The clamp catches
    // a rounding step outside the range, and a NaN r falls to length through Min's second operand;
    // with length 0 that gives 0.
    float r = t - std::floor(t / length) * length;
    return Max(Min(r, length), 0.0f);
}

// n & (n - 1), the power-of-two steps, in unsigned arithmetic so no step overflows.
uint32_t NextPowerOfTwo(int32_t n)
{
    // Subtracting 1 first keeps an exact power in place: n = 8 gives v = 7, the shifts fill 0b111,
    // and 8 comes back, while n = 9 fills to 15 and gives 16. Zero and negative n fill every bit,
    // and the +1 wraps that to 0.
    uint32_t v = static_cast<uint32_t>(n) - 1u;
    v |= v >> 16;
    v |= v >> 8;
    v |= v >> 4;
    v |= v >> 2;
    v |= v >> 1;
    return v + 1u;
}

} // namespace

float Mathf::DeltaAngle(float current, float target)
{
    // Repeat maps the difference into [0, 360] and anything above 180 folds down. Current 350,
    // target 10: Repeat(-340) = 20. Current 10, target 350: Repeat(340) = 340, returned as -20.
    float d = Repeat(target - current, 360.0f);
    return d > 180.0f ? d - 360.0f : d;
}

float Mathf::MoveTowards(float current, float target, float maxDelta)
{
    float d = target - current;
    // Within reach it lands on target exactly; otherwise it steps maxDelta along the sign of d, so
    // (0, 10, 3) gives 3. A negative maxDelta never passes this test and moves away from target.
    if (std::fabs(d) <= maxDelta)
        return target;
    return current + (d < 0.0f ? -1.0f : 1.0f) * maxDelta;
}

float Mathf::MoveTowardsAngle(float current, float target, float maxDelta)
{
    float d = DeltaAngle(current, target);
    // Within reach the target comes back as given, not as current + d.
    if (-maxDelta < d && d < maxDelta)
        return target;
    // The step goes towards current + d rather than target, so it takes the short way round:
    // current 350, target 10, maxDelta 5 gives d = 20 and 355, not 345.
    return MoveTowards(current, current + d, maxDelta);
}

float Mathf::SmoothStep(float from, float to, float t)
{
    t = Clamp01(t);
    // The Hermite curve 3t² - 2t³ of the clamped t: t = 0.25 gives 0.15625, so SmoothStep(0, 10,
    // 0.25) is 1.5625. A NaN t clamps to 1 and returns to.
    t = 3.0f * t * t - 2.0f * t * t * t;
    return from * (1.0f - t) + to * t;
}

float Mathf::SmoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                        float deltaTime)
{
    // The floor keeps omega = 2 / smoothTime finite for a zero or negative smoothTime.
    smoothTime = Max(0.0001f, smoothTime);
    float omega = 2.0f / smoothTime;
    float x = omega * deltaTime;
    // A cubic approximation of exp(-x) evaluated in float: x = 1 gives 1 / 2.715, about 0.368,
    // against exp(-1) of about 0.3679.
    float k = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float maxChange = maxSpeed * smoothTime;
    // The offset from target is limited to maxSpeed * smoothTime, so the spring pulls towards a
    // point at most that far away. Current 0, target 100, maxSpeed 10 and smoothTime 1 give change
    // -10.
    float change = Max(Min(current - target, maxChange), -maxChange);
    float temp = (velocity + omega * change) * deltaTime;
    velocity = (velocity - omega * temp) * k;
    float output = (current - change) + (change + temp) * k;
    // Never past the target: the step that would cross it lands on it.
    if ((target - current > 0.0f) == (output > target))
    {
        output = target;
        velocity = (output - target) / deltaTime;
    }
    return output;
}

float Mathf::SmoothDampAngle(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                             float deltaTime)
{
    // Damps towards current + DeltaAngle so the motion takes the shorter arc. The result is not
    // wrapped, so from 350 towards 10 it approaches 370.
    return SmoothDamp(current, current + DeltaAngle(current, target), velocity, smoothTime, maxSpeed, deltaTime);
}

namespace {

// Process-wide: every game installs the same source, which finds the game of the state.
Mathf::FrameStepSource frameStepSource = nullptr;

} // namespace

void Mathf::SetFrameStepSource(FrameStepSource source)
{
    frameStepSource = source;
}

float Mathf::DefaultDeltaTime(lua_State* L)
{
    // The one process-wide pointer applies to every state, and passing null to SetFrameStepSource
    // brings back the 0 step.
    return frameStepSource != nullptr ? frameStepSource(L) : 0.0f;
}

namespace {

template <float (*Kernel)(float)> int Unary(lua_State* L)
{
    // Argument 1 is narrowed to float before the kernel runs and the result is widened back. A
    // non-number raises luaL_checknumber's error.
    PushFloat(L, Kernel(CheckFloat(L, 1)));
    return 1;
}

// Arguments are checked in order, so an error names the first bad one.
template <float (*Kernel)(float, float)> int Binary(lua_State* L)
{
    float a = CheckFloat(L, 1);
    PushFloat(L, Kernel(a, CheckFloat(L, 2)));
    return 1;
}

float Abs(float x) { return std::fabs(x); }
float Exp(float x) { return std::exp(x); }
float Log(float x) { return std::log(x); }
float Log10(float x) { return std::log10(x); }
float Pow(float x, float y) { return std::pow(x, y); }

int Sign(lua_State* L)
{
    // Only a value below 0 gives -1, so 0, -0 and NaN all give 1.
    PushFloat(L, CheckFloat(L, 1) < 0.0f ? -1.0f : 1.0f);
    return 1;
}

int Approximately(lua_State* L)
{
    float a = CheckFloat(L, 1);
    float b = CheckFloat(L, 2);
    // An absolute difference that is not scaled by magnitude. Neighbouring floats near 1 differ by
    // the float machine epsilon, which is below Mathf.Epsilon, so they compare true. Neighbours
    // near 1000 differ by about 6e-5 and compare false.
    lua_pushboolean(L, std::fabs(a - b) < Mathf::Epsilon);
    return 1;
}

int Clamp(lua_State* L)
{
    float value = CheckFloat(L, 1);
    float min = CheckFloat(L, 2);
    float max = CheckFloat(L, 3);
    // The value is held under max first and then over min, so when min > max the result is min:
    // Clamp(5, 10, 0) gives 10. A NaN value gives max.
    PushFloat(L, Max(Min(value, max), min));
    return 1;
}

int Clamp01Function(lua_State* L)
{
    PushFloat(L, Clamp01(CheckFloat(L, 1)));
    return 1;
}

int Lerp(lua_State* L)
{
    float a = CheckFloat(L, 1);
    float b = CheckFloat(L, 2);
    // t is read after a and b and clamped, so Lerp(0, 10, 2) is 10, while LerpUnclamped below
    // gives 20.
    PushFloat(L, a + (b - a) * Clamp01(CheckFloat(L, 3)));
    return 1;
}

int LerpUnclamped(lua_State* L)
{
    float a = CheckFloat(L, 1);
    float b = CheckFloat(L, 2);
    PushFloat(L, a + (b - a) * CheckFloat(L, 3));
    return 1;
}

int LerpAngle(lua_State* L)
{
    float a = CheckFloat(L, 1);
    float b = CheckFloat(L, 2);
    // Interpolates along DeltaAngle, so LerpAngle(350, 10, 0.5) is 360, not 180. The result is not
    // wrapped.
    PushFloat(L, a + Mathf::DeltaAngle(a, b) * Clamp01(CheckFloat(L, 3)));
    return 1;
}

int InverseLerp(lua_State* L)
{
    float a = CheckFloat(L, 1);
    float b = CheckFloat(L, 2);
    float value = CheckFloat(L, 3);
    // Equal ends give 0 instead of a division by zero. Otherwise the result is clamped:
    // InverseLerp(0, 10, 15) is 1, and InverseLerp(10, 0, 2.5) is 0.75.
    PushFloat(L, a == b ? 0.0f : Clamp01((value - a) / (b - a)));
    return 1;
}

template <float (*Kernel)(float, float, float)> int Ternary(lua_State* L)
{
    float a = CheckFloat(L, 1);
    float b = CheckFloat(L, 2);
    PushFloat(L, Kernel(a, b, CheckFloat(L, 3)));
    return 1;
}

int PingPong(lua_State* L)
{
    float t = CheckFloat(L, 1);
    float length = CheckFloat(L, 2);
    // Repeats over twice the length and then folds: t = 7 with length 5 gives r = 7, |7 - 5| = 2,
    // and a result of 3.
    float r = Repeat(t, 2.0f * length);
    PushFloat(L, length - std::fabs(r - length));
    return 1;
}

using SmoothDampKernel = float (*)(float, float, float&, float, float, float);

template <SmoothDampKernel Kernel> int SmoothDampFunction(lua_State* L)
{
    float current = CheckFloat(L, 1);
    float target = CheckFloat(L, 2);
    float velocity = CheckFloat(L, 3);
    float smoothTime = CheckFloat(L, 4);
    float maxSpeed = CheckFloat(L, 5);
    float deltaTime = CheckFloat(L, 6);
    // Velocity comes in by value as argument 3 and goes back out as the second result. Scripts
    // carry it forward themselves, as in x, v = Mathf.SmoothDamp(x, target, v, ...). All six
    // arguments are required.
    PushFloat(L, Kernel(current, target, velocity, smoothTime, maxSpeed, deltaTime));
    PushFloat(L, velocity);
    return 2;
}

int IsPowerOfTwo(lua_State* L)
{
    // The input is truncated first, so 8.9 tests 8 and NaN tests 0. Unsigned n & (n - 1) clears
    // the lowest set bit and leaves 0 when at most one bit is set.
    uint32_t n = static_cast<uint32_t>(MathSupport::TruncateToInt32(CheckFloat(L, 1)));
    lua_pushboolean(L, (n & (n - 1u)) == 0);
    return 1;
}

int NextPowerOfTwoFunction(lua_State* L)
{
    // The unsigned result is pushed as a number, so inputs above 2^30 give 2147483648 and not a
    // negative value.
    lua_pushnumber(L, static_cast<double>(NextPowerOfTwo(MathSupport::TruncateToInt32(CheckFloat(L, 1)))));
    return 1;
}

// In 64 bits: from 2^30 up the next power is 2^31, which 32-bit arithmetic would wrap.
int ClosestPowerOfTwo(lua_State* L)
{
    int32_t n32 = MathSupport::TruncateToInt32(CheckFloat(L, 1));
    int64_t n = n32;
    int64_t p = NextPowerOfTwo(n32);
    int64_t h = p >> 1;
    // h is the power below p, and ties go to p because only a strictly smaller distance picks h. n
    // = 6 gives p = 8 and h = 4; 6 - 4 = 2 is not below 8 - 6, so the result is 8. n = 5 gives 4.
    lua_pushnumber(L, static_cast<double>(n - h < p - n ? h : p));
    return 1;
}

// The values of the constant properties; Constant<i> pushes entry i.
constexpr float kConstants[] = {
    Mathf::Deg2Rad,
    Mathf::Rad2Deg,
    Mathf::Epsilon,
    Mathf::Infinity,
    -Mathf::Infinity,
    Mathf::PI,
};

template <int Index> int Constant(lua_State* L)
{
    PushFloat(L, kConstants[Index]);
    return 1;
}

const TypeMember staticGetters[] = {
    {"Deg2Rad", Constant<0>},
    {"Rad2Deg", Constant<1>},
    {"Epsilon", Constant<2>},
    {"Infinity", Constant<3>},
    {"NegativeInfinity", Constant<4>},
    {"PI", Constant<5>},
    {nullptr, nullptr},
};

// CeilToInt shares Ceil's kernel, so its result is a float-valued number. Each table ends with a
// null entry.
const TypeMember staticMethods[] = {
    {"Abs", Unary<Abs>},
    {"Acos", Unary<Mathf::Acos>},
    {"Asin", Unary<Mathf::Asin>},
    {"Atan", Unary<Mathf::Atan>},
    {"Cos", Unary<Mathf::Cos>},
    {"Sin", Unary<Mathf::Sin>},
    {"Tan", Unary<Mathf::Tan>},
    {"Exp", Unary<Exp>},
    {"Log", Unary<Log>},
    {"Log10", Unary<Log10>},
    {"Sqrt", Unary<static_cast<float (*)(float)>(Mathf::Sqrt)>},
    {"Atan2", Binary<Mathf::Atan2>},
    {"Pow", Binary<Pow>},
    {"Ceil", Unary<Mathf::Ceil>},
    {"CeilToInt", Unary<Mathf::Ceil>},
    {"Floor", Unary<Mathf::Floor>},
    {"Round", Unary<Mathf::Round>},
    {"Sign", Sign},
    {"Approximately", Approximately},
    {"Max", Binary<Max>},
    {"Min", Binary<Min>},
    {"Clamp", Clamp},
    {"Clamp01", Clamp01Function},
    {"Lerp", Lerp},
    {"LerpUnclamped", LerpUnclamped},
    {"LerpAngle", LerpAngle},
    {"InverseLerp", InverseLerp},
    {"DeltaAngle", Binary<Mathf::DeltaAngle>},
    {"MoveTowards", Ternary<Mathf::MoveTowards>},
    {"MoveTowardsAngle", Ternary<Mathf::MoveTowardsAngle>},
    {"Repeat", Binary<Repeat>},
    {"PingPong", PingPong},
    {"SmoothStep", Ternary<Mathf::SmoothStep>},
    {"SmoothDamp", SmoothDampFunction<Mathf::SmoothDamp>},
    {"SmoothDampAngle", SmoothDampFunction<Mathf::SmoothDampAngle>},
    {"IsPowerOfTwo", IsPowerOfTwo},
    {"NextPowerOfTwo", NextPowerOfTwoFunction},
    {"ClosestPowerOfTwo", ClosestPowerOfTwo},
    {nullptr, nullptr},
};

} // namespace

void Mathf::Register(lua_State* L)
{
    // Static-only: the zero sizes and null instance tables leave only the static methods and
    // getters. The descriptor is a function-local static that is built once.
    static const TypeDescriptor descriptor{
        "Mathf", 0, 0, 0, 0, staticMethods, staticGetters, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
