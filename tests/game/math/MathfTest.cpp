// Mathf as scripts see it: constants, exact float32 results, transcendental functions
// within one ulp, the power-of-two conversions at their limits, SmoothDamp and the
// argument errors.
#include "tests/game/math/MathTestHost.h"

#include <cmath>
#include <limits>

namespace Quorvale::Test {
namespace {

using MathfTest = MathTest;

struct Case
{
    const char* expression;
    double expected;
};

TEST_F(MathfTest, ConstantsAreTheSinglePrecisionValues)
{
    const Case cases[] = {
        {"Mathf.Deg2Rad", 0.01745329238474369},
        {"Mathf.Rad2Deg", 57.2957763671875},
        {"Mathf.Epsilon", 1.1920930376163597e-07},
        {"Mathf.Infinity", kInf},
        {"Mathf.NegativeInfinity", -kInf},
        {"Mathf.PI", 3.1415927410125732},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Number(c.expression), c.expected) << c.expression;
}

TEST_F(MathfTest, ExactlyRoundedFunctionsGiveTheFloatResult)
{
    const Case cases[] = {
        {"Mathf.Sqrt(2)", 1.4142135381698608}, // the float root, not the double one
        {"Mathf.Sqrt('4')", 2},                // numeric strings pass the number check
        {"Mathf.Abs(-0.1)", 0.10000000149011612},
        {"Mathf.Ceil(1.2)", 2},
        {"Mathf.CeilToInt(1.2)", 2},
        {"Mathf.Floor(-1.5)", -2},
        {"Mathf.Round(0.5)", 1},
        {"Mathf.Round(-1.5)", -2},
        {"Mathf.Round(2.5)", 3},
        {"Mathf.Round(-2.5)", -3},
        {"Mathf.Sign(0)", 1},
        {"Mathf.Sign(-0.5)", -1},
        {"Mathf.Sign(0/0)", 1},
        {"Mathf.Max(1, 2, 10)", 2}, // only two arguments count
        {"Mathf.Min(3, 2, -10)", 2},
        {"Mathf.Max(0/0, 1)", 1},
        {"Mathf.Max(1, 0/0)", kNaN},
        {"Mathf.Clamp(5, 10, 1)", 10},
        {"Mathf.Clamp(-1, 0, 1)", 0},
        {"Mathf.Clamp01(1.5)", 1},
        {"Mathf.Clamp01(0/0)", 1},
        {"Mathf.Lerp(0, 10, 2)", 10},
        {"Mathf.Lerp(0, 10, 0.25)", 2.5},
        {"Mathf.LerpUnclamped(0, 10, 2)", 20},
        {"Mathf.LerpAngle(350, 10, 0.5)", 360},
        {"Mathf.InverseLerp(2, 2, 7)", 0},
        {"Mathf.InverseLerp(0, 10, 5)", 0.5},
        {"Mathf.InverseLerp(0, 10, 20)", 1},
        {"Mathf.DeltaAngle(10, 350)", -20},
        {"Mathf.DeltaAngle(0, 180)", 180},
        {"Mathf.DeltaAngle(0, 540)", 180},
        {"Mathf.DeltaAngle(0, -180)", 180},
        {"Mathf.MoveTowards(0, 10, 3)", 3},
        {"Mathf.MoveTowards(0, -10, 3)", -3},
        {"Mathf.MoveTowards(0, 10, 20)", 10},
        {"Mathf.MoveTowards(0, 10, -3)", -3},
        {"Mathf.MoveTowardsAngle(0, 350, 30)", 350}, // the target as given, not -10
        {"Mathf.MoveTowardsAngle(0, 90, 30)", 30},
        {"Mathf.Repeat(-1, 3)", 2},
        {"Mathf.Repeat(7, 3)", 1},
        {"Mathf.PingPong(4, 3)", 2},
        {"Mathf.PingPong(1, 3)", 1},
        {"Mathf.SmoothStep(0, 10, 0.5)", 5},
        {"Mathf.SmoothStep(0, 10, 2)", 10},
        {"Mathf.Log(8, 2) == Mathf.Log(8) and 1 or 0", 1}, // the base is ignored
    };
    for (const Case& c : cases)
    {
        double actual = Number(c.expression);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(actual)) << c.expression;
        else
            EXPECT_EQ(actual, c.expected) << c.expression;
    }
}

TEST_F(MathfTest, TranscendentalFunctionsAreWithinOneUlpOfTheTrueResult)
{
    const Case cases[] = {
        {"Mathf.Sin(1)", std::sin(1.0)},
        {"Mathf.Cos(1)", std::cos(1.0)},
        {"Mathf.Tan(1)", std::tan(1.0)},
        {"Mathf.Asin(0.5)", std::asin(0.5)},
        {"Mathf.Acos(0.5)", std::acos(0.5)},
        {"Mathf.Atan(2)", std::atan(2.0)},
        {"Mathf.Atan2(1, -1)", std::atan2(1.0, -1.0)},
        {"Mathf.Exp(1)", std::exp(1.0)},
        {"Mathf.Log(8, 2)", std::log(8.0)},
        {"Mathf.Log10(1000)", 3},
        {"Mathf.Pow(2, 0.5)", std::sqrt(2.0)},
        {"Mathf.Sin(0.1)", std::sin(double(0.1f))}, // of the narrowed argument
    };
    for (const Case& c : cases)
        EXPECT_TRUE(WithinUlps(Number(c.expression), c.expected)) << c.expression;
}

TEST_F(MathfTest, PowerOfTwoConversionsAreDefinedOverTheWholeRange)
{
    const Case cases[] = {
        {"Mathf.NextPowerOfTwo(0)", 0},
        {"Mathf.NextPowerOfTwo(1)", 1},
        {"Mathf.NextPowerOfTwo(5)", 8},
        {"Mathf.NextPowerOfTwo(8)", 8},
        {"Mathf.NextPowerOfTwo(-5)", 0},
        {"Mathf.NextPowerOfTwo(1200000000)", 2147483648.0}, // pushed unsigned
        {"Mathf.NextPowerOfTwo(1e20)", 2147483648.0},       // saturates at the int32 maximum
        {"Mathf.NextPowerOfTwo(0/0)", 0},
        {"Mathf.ClosestPowerOfTwo(3)", 4},
        {"Mathf.ClosestPowerOfTwo(5)", 4},
        {"Mathf.ClosestPowerOfTwo(6)", 8},
        {"Mathf.ClosestPowerOfTwo(0)", 0},
        {"Mathf.ClosestPowerOfTwo(1073741825)", 1073741824},
        {"Mathf.ClosestPowerOfTwo(1200000000)", 1073741824},
        {"Mathf.ClosestPowerOfTwo(1610612736)", 2147483648.0}, // a tie takes the larger
        {"Mathf.ClosestPowerOfTwo(1/0)", 2147483648.0},
        {"Mathf.ClosestPowerOfTwo(0/0)", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Number(c.expression), c.expected) << c.expression;

    const struct
    {
        const char* expression;
        bool expected;
    } booleans[] = {
        {"Mathf.IsPowerOfTwo(0)", true},
        {"Mathf.IsPowerOfTwo(1)", true},
        {"Mathf.IsPowerOfTwo(6)", false},
        {"Mathf.IsPowerOfTwo(1024.9)", true}, // truncated first
        {"Mathf.IsPowerOfTwo(-2)", false},
        {"Mathf.IsPowerOfTwo(1/0)", false},  // the int32 maximum
        {"Mathf.IsPowerOfTwo(-1/0)", true},  // the int32 minimum, 2^31 as unsigned
        {"Mathf.IsPowerOfTwo(0/0)", true},   // NaN converts to 0
        {"Mathf.Approximately(1, 1 + 1e-8)", true},
        {"Mathf.Approximately(1000, 1000.0001)", false}, // the tolerance is absolute
    };
    for (const auto& c : booleans)
        EXPECT_EQ(Boolean(c.expression), c.expected) << c.expression;
}

TEST_F(MathfTest, SmoothDampStepsTowardsTheTargetAndReturnsTheVelocity)
{
    // One step by hand: omega 2, x 0.2, k = 1 / (1 + x + 0.48 x^2 + 0.235 x^3).
    double k = 1.0 / (1.0 + 0.2 + 0.48 * 0.04 + 0.235 * 0.008);
    std::vector<double> step = Numbers("return Mathf.SmoothDamp(0, 10, 0, 1, 1/0, 0.1)", 2);
    EXPECT_NEAR(step[0], 10 - 12 * k, 1e-5);
    EXPECT_NEAR(step[1], 4 * k, 1e-5);

    // The speed limit shortens the step; smoothTime 0 acts as 0.0001.
    EXPECT_LT(Number("Mathf.SmoothDamp(0, 10, 0, 1, 1, 0.1)"), step[0]);
    EXPECT_TRUE(SameFloats(Numbers("return Mathf.SmoothDamp(0, 10, 0, 0, 1/0, 0.02)", 2),
                           Numbers("return Mathf.SmoothDamp(0, 10, 0, 0.0001, 1/0, 0.02)", 2)));

    // A step that would pass the target lands on it with zero velocity.
    EXPECT_TRUE(SameFloats(Numbers("return Mathf.SmoothDamp(9.99, 10, 100, 1, 1/0, 1)", 2), {10, 0}));

    // deltaTime 0 changes nothing, except that current == target gives a NaN velocity.
    EXPECT_TRUE(SameFloats(Numbers("return Mathf.SmoothDamp(1, 5, 2, 0.3, 100, 0)", 2), {1, 2}));
    EXPECT_TRUE(SameFloats(Numbers("return Mathf.SmoothDamp(3, 3, 2, 0.3, 100, 0)", 2), {3, kNaN}));

    // The angle form goes the short way: from 10 towards 350 means downwards.
    double angle = Number("Mathf.SmoothDampAngle(10, 350, 0, 1, 1/0, 0.1)");
    EXPECT_LT(angle, 10);
    EXPECT_GT(angle, -10);
}

TEST_F(MathfTest, ArgumentErrorsAreLuausOwn)
{
    EXPECT_EQ(Error("Mathf.Sqrt()"), "missing argument #1 to 'Sqrt' (number expected)");
    EXPECT_EQ(Error("Mathf.Abs('x')"), "invalid argument #1 to 'Abs' (number expected, got string)");
    EXPECT_EQ(Error("Mathf.SmoothDamp(1, 2, 3, 4, 5)"),
              "missing argument #6 to 'SmoothDamp' (number expected)");
}

} // namespace
} // namespace Quorvale::Test
