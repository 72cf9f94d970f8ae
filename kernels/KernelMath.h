// Small float helpers of the kernels. They have internal linkage on purpose: an
// inline function shared by both builds could be merged by the linker into the
// AVX2 copy and then run on a processor without AVX2. For the same reason the
// kernels use no std templates, only the C math functions.
#pragma once

#include <math.h>
#include <stdint.h>

#include <immintrin.h>

#include "kernels/BuildKernels.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

// One frame at 30 frames per second: the float32 nearest to 1/30.
constexpr float FrameDuration = 0.033333335f;
// The smallest positive float32, added before flooring so a time of exactly
// k frames never lands on frame k - 1.
constexpr float SmallestFloat = 1e-45f;
constexpr float DegreesToRadians = 0.017453292f;

// The one NaN the kernels store: the processor's default NaN, the one 0 / 0 or
// inf - inf gives. Where two NaNs meet in an operation, SSE and AVX keep the one
// in whichever operand the compiler put first, and the two builds put them
// differently; so every float a kernel computes and leaves in memory passes
// through Canonical, and a NaN result has the same bits in both builds.
// Ordinary numbers, infinities included, pass unchanged.
constexpr float DefaultNaN = __builtin_bit_cast(float, 0xFFC00000u);

inline float Canonical(float value)
{
    return value == value ? value : DefaultNaN;
}

inline Matrix3 Canonical(Matrix3 matrix)
{
    for (float& value : matrix.m)
        value = Canonical(value);
    return matrix;
}

inline float Clamp(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

inline Matrix3 Identity()
{
    return Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

// floor((time + smallest) * 30) as a uint16 frame number. A negative frame wraps
// through int32 like any other; a value beyond int32 (or NaN) gives the integer
// the processor's own conversion gives, 0x80000000.
inline uint16_t FrameAt(float time)
{
    float frame = floorf((time + SmallestFloat) * 30.0f);
    int32_t whole = (frame >= -2147483648.0f && frame < 2147483648.0f) ? static_cast<int32_t>(frame) : INT32_MIN;
    return static_cast<uint16_t>(whole);
}

// Lanes: every operation below does, lane by lane, exactly what the scalar
// expression in its comment does, so a batch of bones gets the bits each bone
// would get on its own.

// A copy, not arithmetic: a negative zero or a signalling NaN keeps its bits.
inline Floats Broadcast(float value)
{
    Floats values;
    for (int lane = 0; lane < Lanes; ++lane)
        values[lane] = value;
    return values;
}

// Canonical(value) in every lane, of a batch's row or of a matrix column.
template <typename Vector> inline Vector Canonical(Vector values)
{
    Vector nans;
    for (size_t lane = 0; lane < sizeof(Vector) / sizeof(float); ++lane)
        nans[lane] = DefaultNaN;
    return values == values ? values : nans;
}

// a < b ? a : b and a > b ? a : b: the rule of the min and max instructions,
// which gives b wherever either is a NaN.
inline Floats Lesser(Floats a, Floats b)
{
#if QV_KERNEL_BUILD_AVX2
    return _mm256_min_ps(a, b);
#else
    return _mm_min_ps(a, b);
#endif
}

inline Floats Greater(Floats a, Floats b)
{
#if QV_KERNEL_BUILD_AVX2
    return _mm256_max_ps(a, b);
#else
    return _mm_max_ps(a, b);
#endif
}

// Clamp(value, low, high) for low < high: below low every value is also below
// high, so the two limits apply one after the other, and a NaN stays.
inline Floats Clamp(Floats values, float low, float high)
{
    return Greater(Broadcast(low), Lesser(Broadcast(high), values));
}

// The lanes of a comparison's result (all ones or all zeros per lane) as bits.
inline int LaneBits(Ints mask)
{
#if QV_KERNEL_BUILD_AVX2
    return _mm256_movemask_ps(reinterpret_cast<__m256>(mask));
#else
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask));
#endif
}

inline bool AnyLane(Ints mask)
{
    return LaneBits(mask) != 0;
}

inline bool EveryLane(Ints mask)
{
    return LaneBits(mask) == (1 << Lanes) - 1;
}

// floorf(value) in every lane, signed zeros and NaNs included.
inline Floats Floor(Floats values)
{
#if QV_KERNEL_BUILD_AVX2
    return _mm256_floor_ps(values);
#else
    // SSE2 has no rounding instruction. From 2^23 up every float is whole, and
    // infinities and NaNs are their own floor; below it the truncation through
    // int32 is exact, one less where it rounded up, and a negative zero (or a
    // negative value above -1 before the step) keeps its sign.
    Ints small = (reinterpret_cast<Ints>(values) & 0x7FFFFFFF) < 0x4B000000;
    Floats kept = small ? values : Floats{};
    Floats whole = __builtin_convertvector(__builtin_convertvector(kept, Ints), Floats);
    whole = whole > kept ? whole - 1.0f : whole;
    Ints sign = reinterpret_cast<Ints>(kept) & INT32_MIN;
    whole = reinterpret_cast<Floats>(reinterpret_cast<Ints>(whole) | sign);
    return small ? whole : values;
#endif
}

// An angle difference reduced to (-180, 180], so a blend takes the shorter way:
// d - floor(d / 360) * 360, clamped to [0, 360], less 360 above 180.
inline Floats ShortestAngle(Floats d)
{
    d = d - Floor(d / 360.0f) * 360.0f;
    d = Clamp(d, 0.0f, 360.0f);
    return d > 180.0f ? d - 360.0f : d;
}

} // namespace
} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
