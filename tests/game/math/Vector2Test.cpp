// Vector2 as scripts see it: constants, statics, mutators, operators, the two equalities,
// printed and literal texts, SmoothDamp's in-place velocity and the argument errors.
#include "tests/game/math/MathTestHost.h"

#include <cmath>
#include <limits>

namespace Quorvale::Test {
namespace {

using Vector2Test = MathTest;

using Case = ExpressionCase;

// Each read of a constant must build a new value: the last check changes a local copy of
// Vector2.zero, then reads Vector2.zero again and expects 0, not 5, so a shared cached instance
// would fail.
TEST_F(Vector2Test, ConstantsAreFreshValues)
{
    // Each ExpressionCase pairs a script expression with its expected components; XY evaluates the
    // expression and SameFloats compares the results against these values.
    const Case cases[] = {
        {"Vector2.down", {0, -1}},      {"Vector2.left", {-1, 0}},
        {"Vector2.negativeInfinity", {-kInf, -kInf}},
        {"Vector2.one", {1, 1}},        {"Vector2.positiveInfinity", {kInf, kInf}},
        {"Vector2.right", {1, 0}},      {"Vector2.up", {0, 1}},
        {"Vector2.zero", {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameFloats(XY(c.expression), c.expected)) << c.expression;

    // Numbers runs the chunk and collects the given count of return values, here the changed
    // copy's x (5) and a fresh Vector2.zero.x (0).
    EXPECT_TRUE(SameFloats(Numbers("local z = Vector2.zero; z.x = 5; return z.x, Vector2.zero.x", 2), {5, 0}));
}

TEST_F(Vector2Test, ExactlyRoundedOperations)
{
    // Components are single-precision: 0.1 comes back as 0.10000000149011612, so expected values
    // are written as the double of the nearest float. Lerp clamps t to [0, 1], so t = 2 gives the
    // end (3, 6), t = -1 gives the start and a NaN t also gives the end, while LerpUnclamped at 2
    // gives (5, 10). Max and Min take the other argument's component where one is NaN. Normalize
    // turns (1e-6, 0) into zero, as it does a true zero. ClampMagnitude scales (3, 4) by 2.5/5 to
    // (1.5, 2), and a zero vector with limit 0 becomes NaN. A negative MoveTowards step moves away
    // from the target along (0.6, 0.8).
    const Case cases[] = {
        {"Vector2.new(0.1, -2)", {0.10000000149011612, -2}},
        {"Vector2.new(1, 2) + Vector2.new(3, 4)", {4, 6}},
        {"Vector2.new(1, 2) - Vector2.new(3, 5)", {-2, -3}},
        {"Vector2.new(1, 2) * 2", {2, 4}},
        {"2 * Vector2.new(1, 2)", {2, 4}},
        {"Vector2.new(1, -1) / 0", {kInf, -kInf}},
        {"Vector2.new(0, 4) / 0", {kNaN, kInf}},
        {"-Vector2.new(1, 0)", {-1, -0.0}},
        {"Vector2.Perpendicular(Vector2.new(1, 0))", {-0.0, 1}},
        {"Vector2.Normalize(Vector2.new(0, 0))", {0, 0}},
        {"Vector2.Normalize(Vector2.new(1e-6, 0))", {0, 0}},
        {"Vector2.new(3, 4).normalized", {0.6000000238418579, 0.800000011920929}},
        {"Vector2.Lerp(Vector2.new(1, 2), Vector2.new(3, 6), 2)", {3, 6}},
        {"Vector2.Lerp(Vector2.new(1, 2), Vector2.new(3, 6), 0/0)", {3, 6}},
        {"Vector2.Lerp(Vector2.new(1, 2), Vector2.new(3, 6), -1)", {1, 2}},
        {"Vector2.LerpUnclamped(Vector2.new(1, 2), Vector2.new(3, 6), 2)", {5, 10}},
        {"Vector2.Max(Vector2.new(0/0, 1), Vector2.new(2, 0))", {2, 1}},
        {"Vector2.Min(Vector2.new(0/0, 5), Vector2.new(1, 2))", {1, 2}},
        {"Vector2.Scale(Vector2.new(2, 3), Vector2.new(4, -1))", {8, -3}},
        {"Vector2.Reflect(Vector2.new(1, -1), Vector2.new(0, 1))", {1, 1}},
        {"Vector2.ClampMagnitude(Vector2.new(3, 4), 2.5)", {1.5, 2}},
        {"Vector2.ClampMagnitude(Vector2.new(3, 4), 10)", {3, 4}},
        {"Vector2.ClampMagnitude(Vector2.new(0, 0), 0)", {kNaN, kNaN}},
        {"Vector2.MoveTowards(Vector2.new(0, 0), Vector2.new(3, 4), 5)", {3, 4}},
        {"Vector2.MoveTowards(Vector2.new(0, 0), Vector2.new(3, 4), 2.5)", {1.5, 2}},
        {"Vector2.MoveTowards(Vector2.new(0, 0), Vector2.new(3, 4), -1)", {-0.6000000238418579, -0.800000011920929}},
        // A step of exactly the remaining distance lands on the target as given.
        {"Vector2.MoveTowards(Vector2.new(0, -3), Vector2.new(0, -0.8), 2.2)", {0, -0.800000011920929}},
    };
    // Streaming the expression into the assertion names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_TRUE(SameFloats(XY(c.expression), c.expected)) << c.expression;

    // Scalar results are compared exactly with EXPECT_EQ, so each expected value is the exact
    // float result widened to double.
    const struct
    {
        const char* expression;
        // The Dot case spells out the float rounding: each component's product is taken in double,
        // the two are summed and the sum is rounded once to float, giving a value that differs
        // from the decimal 0.11.
        double expected;
    } numbers[] = {
        {"Vector2.new(3, 4).magnitude", 5},
        {"Vector2.Magnitude(Vector2.new(3, 4))", 5},
        {"Vector2.new(3, 4).sqrMagnitude", 25},
        {"Vector2.new(3, 4):SqrMagnitude()", 25},
        {"Vector2.Distance(Vector2.new(1, 1), Vector2.new(4, 5))", 5},
        {"Vector2.Dot(Vector2.new(0.1, 0.2), Vector2.new(0.3, 0.4))",
         double(float(double(0.1f) * double(0.3f) + double(0.2f) * double(0.4f)))},
        {"Vector2.Angle(Vector2.new(1, 0), Vector2.new(0, 0))", 0},
    };
    // Angle against a zero vector is listed above as 0 rather than NaN.
    for (const auto& c : numbers)
        EXPECT_EQ(Number(c.expression), c.expected) << c.expression;
}

// Angle is unsigned, 0 to 180; SignedAngle is positive when the turn from the first vector to the
// second is counter-clockwise, so swapping (1, 0) and (0, 1) flips 90 to -90.
TEST_F(Vector2Test, AnglesAreSignedCounterClockwise)
{
    const struct
    {
        const char* expression;
        double expected;
    } cases[] = {
        {"Vector2.Angle(Vector2.new(1, 0), Vector2.new(0, 1))", 90},
        {"Vector2.Angle(Vector2.new(1, 0), Vector2.new(-1, 0))", 180},
        {"Vector2.SignedAngle(Vector2.new(1, 0), Vector2.new(0, 1))", 90},
        {"Vector2.SignedAngle(Vector2.new(0, 1), Vector2.new(1, 0))", -90},
        {"Vector2.SignedAngle(Vector2.new(1, 0), Vector2.new(1, 1))", 45},
    };
    // WithinUlps allows a few units of last-place rounding in these results.
    for (const auto& c : cases)
        EXPECT_TRUE(WithinUlps(Number(c.expression), c.expected)) << c.expression;
}

TEST_F(Vector2Test, MutatorsChangeTheValueInPlace)
{
    EXPECT_TRUE(SameFloats(Numbers(R"(
        local v = Vector2.new(3, 4)
        local n = Vector2.Normalize(v)   -- the static form leaves v alone
        v:Scale(Vector2.new(2, 3))
        local scaled = v.y
        v:Set(6, 8)
        v:Normalize()
        v.x = v.x + 1
        return n.x, scaled, v.x, v.y)",
                                   4),
                           {0.6000000238418579, 12, 1.6000000238418579, 0.800000011920929}));
}

// == counts components within a small tolerance as equal (1 against 1.000001 is equal, 1 against
// 1.00001 is not), while Equals needs exact components. A NaN component makes both false, and ~=
// is the negation of ==.
TEST_F(Vector2Test, EqualityOperatorIsApproximateEqualsIsExact)
{
    const struct
    {
        const char* expression;
        bool expected;
    } cases[] = {
        {"Vector2.new(1, 0) == Vector2.new(1.000001, 0)", true},
        {"Vector2.new(1, 0):Equals(Vector2.new(1.000001, 0))", false},
        {"Vector2.new(1, 0) == Vector2.new(1.00001, 0)", false},
        {"Vector2.new(1, 2):Equals(Vector2.new(1, 2))", true},
        {"Vector2.new(0/0, 0):Equals(Vector2.new(0/0, 0))", false},
        {"Vector2.new(0/0, 0) == Vector2.new(0/0, 0)", false},
        {"Vector2.new(1, 0) ~= Vector2.new(2, 0)", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Boolean(c.expression), c.expected) << c.expression;
}

TEST_F(Vector2Test, PrintedFormHidesTinyComponents)
{
    const struct
    {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"tostring(Vector2.new(-0.001, 2))", "(0.00, 2.00)"},
        {"tostring(Vector2.new(-0.0049, 0.0049))", "(0.00, 0.00)"},
        {"tostring(Vector2.new(0.006, -3.14159))", "(0.01, -3.14)"},
        {"tostring(Vector2.new(1234567, 0.125))", "(1234567.00, 0.12)"}, // ties to even, as printf
        {"tostring(Vector2.new(1/0, -1/0))", "(inf, -inf)"},
        {"tostring(Vector2.new(0/0, 0))", "(nan, 0.00)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.expression), c.expected) << c.expression;
}

// Literal renders a value as script source: each component as the decimal of its float, infinities
// and NaN as 1/0, -1/0 and 0/0, no space after commas, and table entries as [key] = value.
TEST_F(Vector2Test, LiteralsReadBackToTheSameFloats)
{
    EXPECT_EQ(Literal("Vector2.new(1, 0.1)"), "Vector2.new(1,0.10000000149011612)");
    EXPECT_EQ(Literal("{Vector2.new(1, 2)}"), "{[1] = Vector2.new(1,2),}");
    EXPECT_EQ(Literal("Vector2.new(1/0, 0/0)"), "Vector2.new(1/0,0/0)");

    const char* values[] = {
        "Vector2.new(1, 0.1)",      "Vector2.new(-0.0, 3.4e38)", "Vector2.new(1e-45, -123.456)",
        "Vector2.new(1/0, -1/0)",   "Vector2.new(0/0, 2)",
    };
    // Evaluating each literal must give back the original floats, covering -0.0, a value near the
    // float maximum, the smallest subnormal, infinities and NaN.
    for (const char* value : values)
    {
        std::string literal = Literal(value);
        EXPECT_TRUE(SameFloats(XY(literal), XY(value))) << literal;
    }
}

// SmoothDamp returns the new position and a second value holding the velocity; the velocity
// argument itself is updated in place.
TEST_F(Vector2Test, SmoothDampWritesTheVelocityInPlace)
{
    std::vector<double> result = Numbers(R"(
        local velocity = Vector2.new(0, 0)
        local position, copy = Vector2.SmoothDamp(Vector2.new(0, 0), Vector2.new(10, 0), velocity, 1, 100, 0.1)
        copy.y = 7   -- a copy: the velocity argument does not see this
        return position.x, velocity.x, copy.x, velocity.y)",
                                         4);
    // With smoothTime 1, maxSpeed 100 and deltaTime 0.1, one step moves part of the way to 10 and
    // leaves a positive velocity.
    EXPECT_GT(result[0], 0);
    EXPECT_LT(result[0], 10);
    EXPECT_GT(result[1], 0);
    // The returned copy holds the same x as the velocity written in place.
    EXPECT_EQ(result[2], result[1]);
    // copy.y was set to 7 in the script, so velocity.y staying 0 shows the two values are
    // separate.
    EXPECT_EQ(result[3], 0);

    // Landing on the target zeroes the velocity; without a deltaTime the current frame's
    // (0 without a running game) is used, which leaves everything as it was.
    EXPECT_TRUE(SameFloats(Numbers(R"(
        local velocity = Vector2.new(100, 0)
        local position = Vector2.SmoothDamp(Vector2.new(9.99, 0), Vector2.new(10, 0), velocity, 1, 1/0, 1)
        local still = Vector2.new(2, 0)
        local resting = Vector2.SmoothDamp(Vector2.new(1, 0), Vector2.new(5, 0), still, 0.3)
        return position.x, velocity.x, resting.x, still.x)",
                                   4),
                           {10, 0, 1, 2}));

    // The speed limit caps the change: maxSpeed 1 over smoothTime 1 moves less.
    EXPECT_LT(Number("Vector2.SmoothDamp(Vector2.zero, Vector2.new(10, 0), Vector2.zero, 1, 1, 0.1).x"),
              Number("Vector2.SmoothDamp(Vector2.zero, Vector2.new(10, 0), Vector2.zero, 1, 100, 0.1).x"));
}

TEST_F(Vector2Test, ArgumentErrorsNameTheExpectedType)
{
    const struct
    {
        const char* source;
        const char* expected;
    } cases[] = {
        {"Vector2.Angle(nil, Vector2.zero)", "expected 'Vector2', got nil"},
        {"Vector2.Angle(Vector2.zero, 5)", "expected 'Vector2', got nil"},
        {"Vector2.Dot(Vector2.zero, Vector3.zero)", "expected 'Vector2', got 'Vector3'"},
        {"local v = Vector2.zero + Color.red", "expected 'Vector2', got 'Color'"},
        {"local v = 2 * Color.red + Vector2.zero", "expected 'Color', got 'Vector2'"},
        {"Vector2.new(1)", "missing argument #2 to \'new\' (number expected)"},
        {"local v = Vector2.one * Vector2.one", "invalid argument #2 to '__mul' (number expected, got Vector2)"},
        {"local v = Vector2.one; v.x = 'a'", "invalid argument #2 to 'x' (number expected, got string)"},
        {"local v = Vector2.one; v.z = 1", "invalid index 'z'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error(c.source), c.expected) << c.source;
}

} // namespace
} // namespace Quorvale::Test
