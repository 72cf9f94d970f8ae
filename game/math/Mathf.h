// Mathf: the single-precision scalar library scripts see as the static-only type "Mathf",
// and the float kernels the math types share.
#pragma once

#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace Quorvale {

class Mathf
{
public:
    static constexpr float Deg2Rad = std::bit_cast<float>(0x3C8EFA35u);
    static constexpr float Rad2Deg = std::bit_cast<float>(0x42652EE0u);
    // One step above the float machine epsilon: the float nearest 1.192093e-7.
    static constexpr float Epsilon = std::bit_cast<float>(0x34000001u);
    static constexpr float PI = std::bit_cast<float>(0x40490FDBu);
    static constexpr float Infinity = std::numeric_limits<float>::infinity();

    static float Acos(float x);
    static float Asin(float x);
    static float Atan(float x);
    static float Atan2(float y, float x);
    static float Ceil(float x);
    static float Cos(float x);
    static float Floor(float x);
    static float Round(float x);
    static float Sin(float x);
    static float Tan(float x);
    static float Sqrt(float x);
    static double Sqrt(double x);

    // a / b, except that a zero divisor of either sign gives +inf for a > 0, -inf for
    // a < 0 and NaN otherwise.
    static float Divide(float a, float b)
    {
        if (b == 0.0f)
            return a > 0.0f ? Infinity : a < 0.0f ? -Infinity : std::numeric_limits<float>::quiet_NaN();
        return a / b;
    }

    // In (-180, 180].
    static float DeltaAngle(float current, float target);
    static float MoveTowards(float current, float target, float maxDelta);
    static float MoveTowardsAngle(float current, float target, float maxDelta);
    static float SmoothStep(float from, float to, float t);
    // velocity is read and written.
    static float SmoothDamp(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                            float deltaTime);
    static float SmoothDampAngle(float current, float target, float& velocity, float smoothTime, float maxSpeed,
                                 float deltaTime);

    // The current frame's delta time, the default step of the vector SmoothDamps.
    static float DefaultDeltaTime(lua_State* L);
    // Where the frame's delta time comes from: the game, which sits above the math types,
    // installs it. Without one (a bare script host has no frames) the step is 0.
    using FrameStepSource = float (*)(lua_State* L);
    static void SetFrameStepSource(FrameStepSource source);

    static void Register(lua_State* L);

    static const TypeName typeName;
};

} // namespace Quorvale
