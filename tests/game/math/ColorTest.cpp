// Color as scripts see it: constants, the hexadecimal form, HSV both ways, the transfer
// curves, luminance, operators, texts and argument errors.
#include "tests/game/math/MathTestHost.h"

#include <cmath>
#include <limits>

namespace Quorvale::Test {
namespace {

using ColorTest = MathTest;

using Case = ExpressionCase;

// Each row is read back through RGBA and compared bitwise after narrowing to float, so infinities,
// NaN positions and the exact yellow constants must match. The rows expect no clamping in
// arithmetic: scalar products scale alpha too (0.5 * 1 gives alpha 0.5), and 2 * (0.25, 0.5, 1,
// 0.5) gives a blue of 2.
TEST_F(ColorTest, ConstantsAndConstruction)
{
    const Case cases[] = {
        {"Color.black", {0, 0, 0, 1}},
        {"Color.blue", {0, 0, 1, 1}},
        {"Color.clear", {0, 0, 0, 0}},
        {"Color.cyan", {0, 1, 1, 1}},
        {"Color.gray", {0.5, 0.5, 0.5, 1}},
        {"Color.grey", {0.5, 0.5, 0.5, 1}},
        {"Color.green", {0, 1, 0, 1}},
        {"Color.magenta", {1, 0, 1, 1}},
        {"Color.red", {1, 0, 0, 1}},
        {"Color.white", {1, 1, 1, 1}},
        {"Color.yellow", {1, 0.92156863212585449, 0.015686275437474251, 1}},
        {"Color.new(1, 0.5, 0)", {1, 0.5, 0, 1}},
        {"Color.new(1, 0.5, 0, 0.25)", {1, 0.5, 0, 0.25}},
        {"Color.red:Alpha(0.5)", {1, 0, 0, 0.5}},
        {"Color.red:Alpha(0.5):MultiplyAlpha(0.5)", {1, 0, 0, 0.25}},
        {"Color.new(1, 1, 1) * 0.5", {0.5, 0.5, 0.5, 0.5}},
        {"2 * Color.new(0.25, 0.5, 1, 0.5)", {0.5, 1, 2, 1}},
        {"Color.new(0.5, 0.5, 1, 1) * Color.new(0.5, 2, 0.25, 0)", {0.25, 1, 0.25, 0}},
        {"Color.new(0.5, 0.5, 1, 1) + Color.new(0.25, 0, 1, 1)", {0.75, 0.5, 2, 2}},
        {"Color.new(0.5, 0.5, 1, 1) - Color.new(0.25, 0, 1, 1)", {0.25, 0.5, 0, 0}},
        {"Color.new(1, -1, 0, 2) / 0", {kInf, -kInf, kNaN, kInf}},
        {"Color.Lerp(Color.black, Color.white, 2)", {1, 1, 1, 1}},
        {"Color.Lerp(Color.black, Color.white, 0/0)", {1, 1, 1, 1}},
        {"Color.LerpUnclamped(Color.clear, Color.white, 2)", {2, 2, 2, 2}},
    };
    // SameFloats fails on a length mismatch as well, so each expression must yield all four fields
    // as numbers.
    for (const Case& c : cases)
        EXPECT_TRUE(SameFloats(RGBA(c.expression), c.expected)) << c.expression;

    // Writing fields of a local copy changes only that copy: c.g reads 1 and c.a reads 0, while a
    // fresh read of Color.red still has a green of 0.
    EXPECT_TRUE(SameFloats(Numbers("local c = Color.red; c.g = 1; c.a = 0; return c.g, c.a, Color.red.g", 3),
                           {1, 0, 0}));
}

// Each channel is scaled by 255, clamped to [0, 255] and rounded half to even, so 127.5 becomes
// 128 (0x80) and 76.5 becomes 76. NaN and -inf give 00 and +inf gives FF. Only six digits are
// written, so alpha never appears, even when it is 0.
TEST_F(ColorTest, HexRoundsHalfToEvenAndClamps)
{
    // A local row type, since these rows compare text rather than numbers.
    const struct
    {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"Color.new(1, 0.5, 0):ToHex()", "#FF8000"}, // 127.5 rounds to 128
        {"Color.new(2, -1, 0.5):ToHex()", "#FF0080"},
        {"Color.new(0.1, 0.2, 0.3):ToHex()", "#1A334C"}, // 0.3 * 255 is the float 76.5: 76
        {"Color.new(0/0, 1/0, -1/0):ToHex()", "#00FF00"},
        {"Color.new(1e30, 0.2, 0.0392157, 0):ToHex()", "#FF330A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.expression), c.expected) << c.expression;
}

// RGBToHSV returns three numbers, hue first, and hue is a fraction of the circle: blue is 2/3 and
// magenta 5/6. With zero saturation, as for black and gray, the hue reads 0.
TEST_F(ColorTest, HSVConversionsRoundTrip)
{
    const Case toHSV[] = {
        {"Color.RGBToHSV(Color.red)", {0, 1, 1}},
        {"Color.RGBToHSV(Color.blue)", {2.0 / 3.0, 1, 1}},
        {"Color.RGBToHSV(Color.magenta)", {5.0 / 6.0, 1, 1}},
        {"Color.RGBToHSV(Color.black)", {0, 0, 0}},
        {"Color.RGBToHSV(Color.gray)", {0, 0, 0.5}},
        {"Color.RGBToHSV(Color.new(0.5, 1, 0.5))", {1.0 / 3.0, 0.5, 1}},
        {"Color.RGBToHSV(Color.new(1, 0, 1e-8))", {1, 1, 1}}, // a hue just below 0 rounds to 1
    };
    // Compared within one float ulp, because the hue divisions cannot be expected to land bitwise
    // on 2/3 or 5/6.
    for (const Case& c : toHSV)
        EXPECT_TRUE(AllWithinUlps(Numbers(std::string("return ") + c.expression, 3), c.expected)) << c.expression;

    // Hue wraps around the unit circle, so 1.5 and -0.5 both give the cyan of 0.5. A NaN hue makes
    // every channel NaN but leaves alpha at 1.
    const Case toRGB[] = {
        {"Color.HSVToRGB(0, 1, 1)", {1, 0, 0, 1}},
        {"Color.HSVToRGB(0.5, 1, 1)", {0, 1, 1, 1}},
        {"Color.HSVToRGB(1, 1, 1)", {1, 0, 0, 1}}, // a hue of 1 is red again
        {"Color.HSVToRGB(1.5, 1, 1)", {0, 1, 1, 1}},
        {"Color.HSVToRGB(-0.5, 1, 1)", {0, 1, 1, 1}},
        {"Color.HSVToRGB(0, 0, 0.5)", {0.5, 0.5, 0.5, 1}},
        {"Color.HSVToRGB(0/0, 1, 1)", {kNaN, kNaN, kNaN, 1}},
    };
    for (const Case& c : toRGB)
        EXPECT_TRUE(SameFloats(RGBA(c.expression), c.expected)) << c.expression;

    // The last color has alpha 0.5, yet the round trip must give alpha 1: HSV carries no alpha,
    // and HSVToRGB always sets it to 1.
    const char* colors[] = {"Color.red", "Color.yellow", "Color.new(0.2, 0.4, 0.6)", "Color.new(0.9, 0.1, 0.5)",
                            "Color.new(0.3, 0.3, 0.2, 0.5)"};
    for (const char* color : colors)
    {
        std::vector<double> expected = RGBA(color);
        std::vector<double> actual = RGBA(std::string("Color.HSVToRGB(Color.RGBToHSV(") + color + "))");
        // Only r, g and b are compared, and only to 1e-6, since the conversion loses a few bits on
        // the way there and back.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-6) << color << " [" << i << "]";
        EXPECT_EQ(actual[3], 1) << color;
    }
}

// 5/12 equals 1/2.4, so gammaHalf is the sRGB encoding of 0.5: 1.055 * 0.5^(1/2.4) - 0.055. The
// expected alpha is double(0.2f) because components are stored as floats.
TEST_F(ColorTest, TransferCurvesAndLuminance)
{
    // The curves within float rounding of their exact values; alpha is carried over.
    const double gammaHalf = std::pow(0.5, 5.0 / 12.0) * 1.055 - 0.055;
    // 0.001 and 0.002 lie on the linear part of the curve, where encoding multiplies by 12.92.
    // Decoding 0.04 divides by 12.92, and decoding 0.5 gives ((0.5 + 0.055) / 1.055)^2.4.
    const Case cases[] = {
        {"Color.new(0.5, 0.5, 0.5, 0.2).gamma", {gammaHalf, gammaHalf, gammaHalf, double(0.2f)}},
        {"Color.new(0.5, 0.25, 0.001, 0.2).gamma.linear", {0.5, 0.25, 0.001, double(0.2f)}},
        {"Color.new(0.001, 0.002, 0, 1).gamma", {0.001 * 12.92, 0.002 * 12.92, 0, 1}},
        {"Color.new(0.04, 0.5, 1, 1).linear", {0.04 / 12.92, std::pow(0.555 / 1.055, 2.4), 1, 1}},
    };
    for (const Case& c : cases)
    {
        std::vector<double> actual = RGBA(c.expression);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(actual[i], c.expected[i], 1e-6) << c.expression << " [" << i << "]";
    }

    // These are exact comparisons, so each expected value repeats the evaluation order and
    // precision of the result. For grayscale, two float weights and a double are summed in double
    // and then narrowed. ToLuma sums three float weights in float.
    const struct
    {
        const char* expression;
        double expected;
    } numbers[] = {
        {"Color.white.grayscale", double(float(double(0.587f) + double(0.299f) + 0.114))},
        {"Color.new(0, 0, 1).grayscale", double(float(0.114))},
        {"Color.white:ToLuma()", double((0.7152f + 0.2126f) + 0.0722f)},
        {"Color.new(0.2, 0.9, 0.4).maxColorComponent", double(0.9f)},
        {"Color.new(0/0, 0.5, 0.1).maxColorComponent", double(0.5f)},
    };
    // maxColorComponent of (NaN, 0.5, 0.1) must give 0.5, so the NaN channel never wins the
    // comparison.
    for (const auto& c : numbers)
        EXPECT_EQ(Number(c.expression), c.expected) << c.expression;
}

// == tolerates a difference of 0.000001 in one channel but not 0.01 in alpha. Equals is exact, so
// a NaN channel makes two colors unequal even to an identical copy.
TEST_F(ColorTest, EqualityOperatorIsApproximateEqualsIsExact)
{
    const struct
    {
        const char* expression;
        bool expected;
    } cases[] = {
        {"Color.new(1, 0.5, 0) == Color.new(1, 0.500001, 0)", true},
        {"Color.new(1, 0.5, 0):Equals(Color.new(1, 0.500001, 0))", false},
        {"Color.new(1, 0.5, 0) == Color.new(1, 0.5, 0, 0.99)", false},
        {"Color.red:Equals(Color.new(1, 0, 0))", true},
        {"Color.new(0/0, 0, 0):Equals(Color.new(0/0, 0, 0))", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Boolean(c.expression), c.expected) << c.expression;
}

// tostring prints three decimals: -0.0004 shows as 0.000 with no sign, 0.0006 rounds to 0.001, and
// infinity prints as inf. Literal writes each float widened to double with 17 significant digits,
// and writes 0/0, 1/0, -1/0 and -0 for the special values.
TEST_F(ColorTest, PrintedAndLiteralForms)
{
    EXPECT_EQ(Text("tostring(Color.new(0.0001, 1, 0, 1))"), "RGBA(0.000, 1.000, 0.000, 1.000)");
    EXPECT_EQ(Text("tostring(Color.new(-0.0004, 0.5, 0.0006, 1/0))"), "RGBA(0.000, 0.500, 0.001, inf)");
    EXPECT_EQ(Literal("Color.yellow"), "Color.new(1,0.92156863212585449,0.015686275437474251,1)");
    EXPECT_EQ(Literal("Color.new(0/0, 1/0, -1/0, -0.0)"), "Color.new(0/0,1/0,-1/0,-0)");

    const char* values[] = {"Color.yellow", "Color.new(0/0, 1/0, -1/0, -0.0)", "Color.new(0.1, 0.2, 0.3, 1e-40)"};
    // Evaluating each literal must restore bitwise the same floats, so -0 stays distinct from 0
    // and a float-subnormal 1e-40 survives.
    for (const char* value : values)
    {
        std::string literal = Literal(value);
        EXPECT_TRUE(SameFloats(RGBA(literal), RGBA(value))) << literal;
    }
}

// Error strips the "test:<line>: " prefix before comparing. The Vector3 * Color row fails inside
// the multiplication of Vector3, which wants a number second. Negating a Color has no operator and
// raises an arithmetic error.
TEST_F(ColorTest, ArgumentErrorsNameTheExpectedType)
{
    const struct
    {
        const char* source;
        const char* expected;
    } cases[] = {
        {"Color.RGBToHSV(nil)", "expected 'Color', got nil"},
        {"Color.Lerp(Color.red, Vector3.one, 0.5)", "expected 'Color', got 'Vector3'"},
        {"local c = Vector3.one * Color.red", "invalid argument #2 to '__mul' (number expected, got Color)"},
        {"local c = Color.red * 'x'", "invalid argument #2 to '__mul' (number expected, got string)"},
        {"local c = -Color.red", "attempt to perform arithmetic (unm) on Color"},
        {"Color.new(1, 2)", "missing argument #3 to \'new\' (number expected)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error(c.source), c.expected) << c.source;
}

} // namespace
} // namespace Quorvale::Test
