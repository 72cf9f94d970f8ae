// Quaternion as scripts see it: Euler angles both ways, rotating vectors, from-to and
// look rotations, interpolation, the two equalities, texts and argument errors.
#include "tests/game/math/MathTestHost.h"

#include <cmath>

namespace Quorvale::Test {
namespace {

using QuaternionTest = MathTest;

// Both sin 45° and cos 45°, which are the nonzero components of a quarter turn about one axis.
const double kHalf = std::sqrt(0.5);

using Case = ExpressionCase;

// Each read of Quaternion.identity gives a distinct value: writing a.x leaves b untouched. So
// rawequal gives 0, b.x is 0 and b.w is 1.
TEST_F(QuaternionTest, IdentityIsAFreshValueEachRead)
{
    EXPECT_TRUE(SameFloats(Numbers(R"(
        local a = Quaternion.identity
        a.x = 1
        local b = Quaternion.identity
        return rawequal(a, b) and 1 or 0, b.x, b.w)",
                                   3),
                           {0, 0, 1}));
}

// Left-handed conventions: a quarter turn about y sends forward to +x, a quarter turn about x
// sends forward down, and about z right goes up. Two quarter turns about y send forward to back.
TEST_F(QuaternionTest, RotationsFollowTheLeftHandedConventions)
{
    // Rotated vectors and built rotations, each near the exact answer (a component that
    // is exactly 0 in theory comes out as a small multiple of the float epsilon).
    const Case vectors[] = {
        {"Quaternion.Euler(0, 90, 0) * Vector3.forward", {1, 0, 0}},
        {"Quaternion.Euler(90, 0, 0) * Vector3.forward", {0, -1, 0}},
        {"Quaternion.Euler(0, 0, 90) * Vector3.right", {0, 1, 0}},
        {"(Quaternion.Euler(0, 90, 0) * Quaternion.Euler(0, 90, 0)) * Vector3.forward", {0, 0, -1}},
        {"Quaternion.LookRotation(Vector3.right) * Vector3.forward", {1, 0, 0}},
        {"Quaternion.identity * Vector3.new(1, 2, 3)", {1, 2, 3}},
    };
    for (const Case& c : vectors)
    {
        std::vector<double> actual = XYZ(c.expression);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[i], c.expected[i], 1e-6) << c.expression << " [" << i << "]";
    }

    // From right to left is a half turn about y, (0, 1, 0, 0). A zero vector, or identical from
    // and to vectors, gives identity. Halfway between identity and a quarter turn about y is an
    // eighth turn, sin and cos of pi/8, for both Slerp and Lerp.
    const Case rotations[] = {
        {"Quaternion.Euler(0, 90, 0)", {0, kHalf, 0, kHalf}},
        {"Quaternion.Euler(Vector3.new(0, 90, 0))", {0, kHalf, 0, kHalf}},
        {"Quaternion.AngleAxis(90, Vector3.new(0, 5, 0))", {0, kHalf, 0, kHalf}}, // the axis need not be unit
        {"Quaternion.AngleAxis(90, Vector3.new(0, 1e-4, 0))", {0, 0, 0, 1}},       // too short: identity
        {"Quaternion.FromToRotation(Vector3.right, Vector3.left)", {0, 1, 0, 0}},
        {"Quaternion.FromToRotation(Vector3.forward, Vector3.back)", {1, 0, 0, 0}},
        {"Quaternion.FromToRotation(Vector3.zero, Vector3.up)", {0, 0, 0, 1}},
        {"Quaternion.FromToRotation(Vector3.up, Vector3.up)", {0, 0, 0, 1}},
        {"Quaternion.LookRotation(Vector3.zero)", {0, 0, 0, 1}},
        {"Quaternion.LookRotation(Vector3.back)", {0, 1, 0, 0}},
        {"Quaternion.LookRotation(Vector3.forward, Vector3.down)", {0, 0, 1, 0}},
        {"Quaternion.Slerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), 0.5)",
         {0, std::sin(M_PI / 8), 0, std::cos(M_PI / 8)}},
        {"Quaternion.Lerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), 0.5)",
         {0, std::sin(M_PI / 8), 0, std::cos(M_PI / 8)}},
        {"Quaternion.Normalize(Quaternion.identity) or Quaternion.new(0, 0, 0, 2).normalized", {0, 0, 0, 1}},
        {"Quaternion.new(0, 0, 0, 0).normalized", {0, 0, 0, 1}},
        {"Quaternion.Inverse(Quaternion.new(0, 0, 0, 2))", {0, 0, 0, 2}}, // the conjugate only
        {"Quaternion.Inverse(Quaternion.new(1, 2, 3, 4))", {-1, -2, -3, 4}},
        {"Quaternion.Multiply(Quaternion.new(1, 0, 0, 0), Quaternion.new(0, 1, 0, 0))", {0, 0, 1, 0}},
    };
    // Compared to 1e-6 per component, since exact zeros come out as small float residues.
    for (const Case& c : rotations)
    {
        std::vector<double> actual = XYZW(c.expression);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(actual[i], c.expected[i], 1e-6) << c.expression << " [" << i << "]";
    }

    // Upwards parallel to forward falls back to the rotation from forward to it.
    EXPECT_TRUE(Boolean("Quaternion.LookRotation(Vector3.new(1, 1, 0), Vector3.new(2, 2, 0)) == "
                        "Quaternion.FromToRotation(Vector3.forward, Vector3.new(1, 1, 0))"));
}

// Readback wraps x into the circle (-30 reads 330), but values just below a full turn come back as
// small negatives: z of -0.001 stays -0.001, and y of 359.999 reads -0.001.
TEST_F(QuaternionTest, EulerAnglesReadBackWrappedIntoTheCircle)
{
    const Case cases[] = {
        {"Quaternion.Euler(30, 40, 50).eulerAngles", {30, 40, 50}},
        {"Quaternion.Euler(-30, 0, 0).eulerAngles", {330, 0, 0}},
        {"Quaternion.Euler(0, 0, -0.001).eulerAngles", {0, 0, -0.001}},
        {"Quaternion.Euler(0, 359.999, 0).eulerAngles", {0, -0.001, 0}},
    };
    for (const Case& c : cases)
    {
        std::vector<double> actual = XYZ(c.expression);
        for (size_t i = 0; i < 3; ++i)
        {
            // The NaN check is separate because EXPECT_NEAR alone must not be the only guard
            // against a NaN from an out-of-range asin.
            EXPECT_FALSE(std::isnan(actual[i])) << c.expression;
            EXPECT_NEAR(actual[i], c.expected[i], 2e-4) << c.expression << " [" << i << "]";
        }
    }

    // At a quarter turn about x the normalised components can put the sine a rounding step
    // outside [-1, 1] (the last two here): the angles stay numbers. The asin is
    // ill-conditioned there, hence the wide tolerance on x; y and z are then degenerate.
    const Case poles[] = {
        {"Quaternion.Euler(90, 0, 0)", {90}},
        {"Quaternion.Euler(-90, 0, 0)", {270}},
        {"Quaternion.Euler(-90, -30, 20)", {270}},
        {"Quaternion.Euler(-90, -25, -10)", {270}},
    };
    for (const Case& c : poles)
    {
        std::vector<double> actual = XYZ(std::string(c.expression) + ".eulerAngles");
        // Only x is checked against a value. At the pole y and z trade off against each other, so
        // they are only required to be finite.
        EXPECT_NEAR(actual[0], c.expected[0], 0.02) << c.expression;
        EXPECT_TRUE(std::isfinite(actual[1]) && std::isfinite(actual[2])) << c.expression;
    }

    // Assigning eulerAngles to a local must give exactly the same components as building with
    // Euler, since Equals is exact.
    EXPECT_TRUE(Boolean(R"((function()
        local q = Quaternion.identity
        q.eulerAngles = Vector3.new(10, 20, 30)
        return q:Equals(Quaternion.Euler(10, 20, 30))
    end)())"));
}

// Normalising divides each component, in float, by the float square root of the squared
// length rounded to float.
std::vector<double> NormalizedByTheFloatRule(float x, float y, float z, float w)
{
    // The squares are summed in double and rounded once to float. The float overload of sqrt then
    // keeps the root in float, and each component is divided in float.
    float squared = static_cast<float>(double(x) * x + double(y) * y + double(z) * z + double(w) * w);
    float length = std::sqrt(squared);
    return {x / length, y / length, z / length, w / length};
}

// Uses SameFloats, not a tolerance, so the normalised components must match the float rule bit for
// bit.
TEST_F(QuaternionTest, NormalisingRoundsLikeTheFloatRule)
{
    // Exact, not near: a quarter turn about x reads back as exactly 90 degrees.
    EXPECT_TRUE(SameFloats(XYZ("Quaternion.Euler(90, 0, 0).eulerAngles"), {90, 0, 0}));

    // Each of these loses the last bit when the length is a rounded double root.
    const struct
    {
        const char* expression;
        float x, y, z, w;
    } cases[] = {
        {"Quaternion.new(0, 0, 0.1, 0.3)", 0, 0, 0.1f, 0.3f},
        {"Quaternion.new(0, 0, 0.2, 0.6)", 0, 0, 0.2f, 0.6f},
        {"Quaternion.new(0, 0, 0.3, 0.1)", 0, 0, 0.3f, 0.1f},
        {"Quaternion.new(0, 0, 0.6, 0.2)", 0, 0, 0.6f, 0.2f},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(SameFloats(XYZW(std::string(c.expression) + ".normalized"),
                               NormalizedByTheFloatRule(c.x, c.y, c.z, c.w)))
            << c.expression;
}

// ulps is the allowed float distance per row. q and -q are the same rotation, so their angle is
// exactly 0. The dot product is 1*5 + 2*6 + 3*7 + 4*8 = 70. ToAngleAxis returns the angle first,
// in degrees.
TEST_F(QuaternionTest, AnglesBetweenRotations)
{
    const struct
    {
        const char* expression;
        double expected;
        int ulps;
    } cases[] = {
        {"Quaternion.Angle(Quaternion.identity, Quaternion.Euler(0, 90, 0))", 90, 4},
        {"Quaternion.Angle(Quaternion.new(1, 2, 3, 4), Quaternion.new(-1, -2, -3, -4))", 0, 0},
        {"Quaternion.Angle(Quaternion.identity, Quaternion.new(0, 0, 0, -1))", 0, 0},
        {"Quaternion.Dot(Quaternion.new(1, 2, 3, 4), Quaternion.new(5, 6, 7, 8))", 70, 0},
        {"select(1, Quaternion.identity:ToAngleAxis())", 0, 0},
        {"select(1, Quaternion.Euler(0, 90, 0):ToAngleAxis())", 90, 4},
        {"select(1, Quaternion.RotateTowards(Quaternion.identity, Quaternion.Euler(0, 90, 0), 30):ToAngleAxis())",
         30, 16},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(WithinUlps(Number(c.expression), c.expected, c.ulps)) << c.expression;

    // For identity the axis must be exactly (1, 0, 0), as there is no rotation to take an axis
    // from.
    EXPECT_TRUE(SameFloats(XYZ("select(2, Quaternion.identity:ToAngleAxis())"), {1, 0, 0}));
    EXPECT_TRUE(AllWithinUlps(XYZ("select(2, Quaternion.Euler(0, 90, 0):ToAngleAxis())"), {0, 1, 0}, 2));
}

// -q is the same rotation; unary minus is not a Quaternion operator, so it is built here.
const char* kNegate = "local function neg(q) return Quaternion.new(-q.x, -q.y, -q.z, -q.w) end\n";

// Rows expect Lerp and Slerp to clamp t: Lerp at 2 equals Lerp at 1 exactly, and Slerp at -1 is
// identity, while LerpUnclamped at 2 differs from t = 1.
TEST_F(QuaternionTest, EqualityOperatorComparesTheDotProduct)
{
    const struct
    {
        const char* expression;
        bool expected;
    } cases[] = {
        {"(function() local q = Quaternion.Euler(10, 20, 30) return q == Quaternion.Euler(10, 20, 30) end)()", true},
        // Unit quaternions a last bit apart: == holds, Equals does not.
        {"Quaternion.new(0, 0, 0.6, 0.8) == Quaternion.new(0, 0, 0.6, 0.80000007)", true},
        {"Quaternion.new(0, 0, 0.6, 0.8):Equals(Quaternion.new(0, 0, 0.6, 0.80000007))", false},
        {"Quaternion.identity:Equals(Quaternion.identity)", true},
        {"Quaternion.Lerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), 2):Equals("
         "Quaternion.Lerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), 1))",
         true},
        {"Quaternion.LerpUnclamped(Quaternion.identity, Quaternion.Euler(0, 90, 0), 2) == "
         "Quaternion.LerpUnclamped(Quaternion.identity, Quaternion.Euler(0, 90, 0), 1)",
         false},
        {"Quaternion.Slerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), -1) == Quaternion.identity", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Boolean(c.expression), c.expected) << c.expression;

    // q and its negation are one rotation, yet == must report them unequal: the comparison uses
    // the signed dot product.
    EXPECT_FALSE(Boolean(std::string("(function() ") + kNegate +
                         "local q = Quaternion.Euler(10, 20, 30) return q == neg(q) end)()"));
}

TEST_F(QuaternionTest, MutatorsChangeTheValueInPlace)
{
    // Normalize returns no values (count 0) and changes its argument in place, so w goes from 2 to
    // 1. Set to (0, 3, 0, 4) normalises to y = 3/5 = 0.6. RotateTowards must return a new value
    // (rawequal gives 0) holding the same rotation (y = 1).
    EXPECT_TRUE(AllWithinUlps(Numbers(R"(
        local q = Quaternion.new(0, 0, 0, 2)
        local returned = select('#', Quaternion.Normalize(q))
        local w = q.w
        q:Set(0, 3, 0, 4)
        q:Normalize()
        local y = q.y
        q:SetFromToRotation(Vector3.right, Vector3.left)
        local turned = q.y
        q:SetLookRotation(Vector3.back, 5)   -- not a Vector3: up is used
        local looked = q.y
        local copy = Quaternion.RotateTowards(q, q, 10)
        return returned, w, y, turned, looked, rawequal(copy, q) and 1 or 0, copy.y)",
                                      7),
                              {0, 1, 0.6, 1, 1, 0, 1}));
}

TEST_F(QuaternionTest, PrintedAndLiteralForms)
{
    // Five decimals, with no minus sign on a value that rounds to zero; 0.000006 rounds up to
    // 0.00001.
    EXPECT_EQ(Text("tostring(Quaternion.new(-0.000001, 0, 0, 1))"), "(0.00000, 0.00000, 0.00000, 1.00000)");
    EXPECT_EQ(Text("tostring(Quaternion.new(0.5, -0.25, 0.000006, -1))"), "(0.50000, -0.25000, 0.00001, -1.00000)");
    EXPECT_EQ(Literal("Quaternion.identity"), "Quaternion.new(0,0,0,1)");
    // The literal holds the float 0.1 widened to double, written with 17 significant digits.
    EXPECT_EQ(Literal("Quaternion.new(0.1, 0, 0, 1)"), "Quaternion.new(0.10000000149011612,0,0,1)");

    const char* values[] = {"Quaternion.Euler(10, 20, 30)", "Quaternion.new(1/0, -1/0, 0/0, -0.0)",
                            "Quaternion.new(1e-45, 3.4e38, -5e-30, 0.3)"};
    // Each literal must evaluate back to bitwise the same floats, including infinities, NaN, -0, a
    // float subnormal and a value near the float maximum.
    for (const char* value : values)
    {
        std::string literal = Literal(value);
        EXPECT_TRUE(SameFloats(XYZW(literal), XYZW(value))) << literal;
    }
}

// The number case must report "got nil". Assigning the normalized property must raise "invalid
// index".
TEST_F(QuaternionTest, ArgumentErrorsNameTheExpectedType)
{
    const struct
    {
        const char* source;
        const char* expected;
    } cases[] = {
        {"local q = Quaternion.identity * 2", "expected 'Quaternion', got nil"},
        {"local q = Quaternion.identity * Vector2.one", "expected 'Quaternion', got 'Vector2'"},
        {"Quaternion.Angle(Quaternion.identity, Color.red)", "expected 'Quaternion', got 'Color'"},
        {"Quaternion.AngleAxis(90, Quaternion.identity)", "expected 'Vector3', got 'Quaternion'"},
        {"Quaternion.Euler(1, 2)", "missing argument #3 to \'Euler\' (number expected)"},
        {"local q = Quaternion.identity; q.eulerAngles = 5", "expected 'Vector3', got nil"},
        {"local q = Quaternion.identity; q.normalized = q", "invalid index 'normalized'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error(c.source), c.expected) << c.source;
}

} // namespace
} // namespace Quorvale::Test
