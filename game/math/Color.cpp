// Color and the script type "Color": constants, statics, methods, properties and meta
// methods, with the sRGB transfer curves, the luminance weightings, the hexadecimal form
// and the HSV conversions.
#include "game/math/Color.h"

#include "game/math/MathSupport.h"
#include "game/math/Mathf.h"

#include "script/Type.h"
#include "script/VM.h"

#include <cmath>
#include <limits>

namespace Quorvale {

using namespace MathSupport;

const TypeName Color::typeName("Color");

Color* Color::Check(lua_State* L, int index)
{
    return CheckValue<Color>(L, index);
}

std::string Color::ToLiteral(const Color& c)
{
    return LiteralCall("Color", {c.r, c.g, c.b, c.a});
}

namespace {

// This returns a copy, so editing it never touches the script's value; Set writes through the
// pointer instead.
Color Arg(lua_State* L, int index)
{
    return *Color::Check(L, index);
}

// Linear to sRGB-encoded; a NaN takes the curve.
float Gamma(float c)
{
    // This is the sRGB encoding: a linear segment near zero, otherwise the exponent 1/2.4. For
    // example, 0.5 gives 0.5^(1/2.4) ≈ 0.7492, then ×1.055 − 0.055 ≈ 0.7354.
    if (c <= 0.0031308f)
        return c * 12.92f;
    return std::pow(c, 0.41666669f) * 1.055f - 0.055f;
}

// sRGB-encoded to linear; a NaN takes the curve.
float Linear(float c)
{
    // This is the inverse of Gamma: 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.5261^2.4 ≈ 0.214.
    if (c <= 0.04045f)
        return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// One channel as a byte: rounded half to even, out-of-range values clamped, NaN as 0.
int ToByte(float c)
{
    // 0.5 gives 127.5, which rounds to the even 128; 1.2 gives 306, which is clamped to 255.
    int32_t n = TruncateToInt32(std::nearbyint(c * 255.0f), std::numeric_limits<int32_t>::min());
    return n < 0 ? 0 : n > 255 ? 255 : n;
}

// H in [0, 6): hue times six, taken modulo 6 so that a hue of exactly 1 (which RGBToHSV
// can round to) is red again. A non-finite hue stays NaN and so do the channels.
Color HSVToRGB(float h, float s, float v)
{
    // A negative hue wraps forward. For example, h = −0.25 gives fmod(−1.5, 6) = −1.5, plus 6 is
    // 4.5, which is the blue-to-magenta sector.
    float hue = std::fmod(h * 6.0f, 6.0f);
    if (hue < 0.0f)
        hue += 6.0f;
    if (hue >= 6.0f)
        hue = 0.0f; // a tiny negative hue rounds up to 6
    float chroma = v * s;
    float m = v - chroma;
    // x is chroma × (1 − |hue mod 2 − 1|). With hue 4.5, s = 1 and v = 1, x = 1 − |0.5 − 1| = 0.5,
    // so the result is (0.5, 0, 1).
    float x = chroma * (1.0f - std::fabs(hue - 2.0f * std::trunc(hue * 0.5f) - 1.0f));
    float nan = std::numeric_limits<float>::quiet_NaN();
    if (hue < 1.0f)
        return {m + chroma, m + x, m, 1.0f};
    if (hue < 2.0f)
        return {m + x, m + chroma, m, 1.0f};
    if (hue < 3.0f)
        return {m, m + chroma, m + x, 1.0f};
    if (hue < 4.0f)
        return {m, m + x, m + chroma, 1.0f};
    if (hue < 5.0f)
        return {m + x, m, m + chroma, 1.0f};
    if (hue < 6.0f)
        return {m + chroma, m, m + x, 1.0f};
    return {nan, nan, nan, 1.0f};
}

struct HSV
{
    float h;
    float s;
    float v;
};

HSV RGBToHSV(const Color& c)
{
    // The value is the largest channel, and black returns hue 0 and saturation 0 before any
    // division by v.
    float v = Max(Max(c.r, c.g), c.b);
    if (v == 0.0f)
        return {0.0f, 0.0f, v};
    float delta = v - Min(Min(c.r, c.g), c.b);
    float h = 0.0f;
    // Grays, with all channels equal, keep hue 0, and no division by a zero delta takes place.
    if (delta != 0.0f)
    {
        if (c.r >= c.g && c.r >= c.b)
        {
            h = (c.g - c.b) / delta;
            // This strips whole multiples of 6 but keeps the sign. For (1, 0, 0.5), h = −0.5,
            // which stays −0.5 and becomes −0.0833 after division by 6; the fix below then gives
            // 0.9167.
            h = h - 6.0f * std::trunc(h / 6.0f);
        }
        else if (c.g >= c.b)
        {
            h = (c.b - c.r) / delta + 2.0f;
        }
        else
        {
            h = (c.r - c.g) / delta + 4.0f;
        }
        h = h / 6.0f;
    }
    // v is not zero here, so this division is defined; full saturation needs the smallest channel
    // at 0.
    float s = delta / v;
    if (h < 0.0f)
        h = h + 1.0f;
    return {h, s, v};
}

int New(lua_State* L)
{
    float r = CheckFloat(L, 1);
    float g = CheckFloat(L, 2);
    float b = CheckFloat(L, 3);
    // Alpha is optional and defaults to 1, so Color.new(1, 0, 0) is opaque red.
    return PushValue(L, Color{r, g, b, OptFloat(L, 4, 1.0f)});
}

int HSVToRGBFunction(lua_State* L)
{
    float h = CheckFloat(L, 1);
    float s = CheckFloat(L, 2);
    return PushValue(L, HSVToRGB(h, s, CheckFloat(L, 3)));
}

// With a = 0, b = 1 and t = 1.5, Lerp clamps t and gives 1, while LerpUnclamped extrapolates to
// 1.5. Alpha is blended like the other channels.
int LerpBy(lua_State* L, bool clamp)
{
    Color a = Arg(L, 1);
    Color b = Arg(L, 2);
    float t = CheckFloat(L, 3);
    if (clamp)
        t = Clamp01(t);
    return PushValue(L, Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                              a.a + (b.a - a.a) * t});
}

int Lerp(lua_State* L)
{
    return LerpBy(L, true);
}

int LerpUnclamped(lua_State* L)
{
    return LerpBy(L, false);
}

int RGBToHSVFunction(lua_State* L)
{
    HSV hsv = RGBToHSV(Arg(L, 1));
    PushFloat(L, hsv.h);
    PushFloat(L, hsv.s);
    PushFloat(L, hsv.v);
    return 3;
}

// This returns a changed copy; the colour it was called on keeps its alpha.
int AlphaMethod(lua_State* L)
{
    Color c = Arg(L, 1);
    c.a = CheckFloat(L, 2);
    return PushValue(L, c);
}

int EqualsMethod(lua_State* L)
{
    Color a = Arg(L, 1);
    Color b = Arg(L, 2);
    // The comparison is exact per channel, unlike __eq, which allows a tolerance; a NaN channel
    // makes it false.
    lua_pushboolean(L, a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a);
    return 1;
}

int MultiplyAlpha(lua_State* L)
{
    Color c = Arg(L, 1);
    c.a = c.a * CheckFloat(L, 2);
    return PushValue(L, c);
}

// "#RRGGBB"; alpha is not written.
int ToHex(lua_State* L)
{
    // (1, 0.5, 0) gives bytes 255, 128 and 0, which become "#FF8000". The buffer holds the 7
    // characters plus room for a terminator, and exactly 7 are pushed.
    static const char digits[] = "0123456789ABCDEF";
    Color c = Arg(L, 1);
    char text[8] = {'#'};
    int channels[3] = {ToByte(c.r), ToByte(c.g), ToByte(c.b)};
    for (int i = 0; i < 3; ++i)
    {
        text[1 + 2 * i] = digits[channels[i] >> 4];
        text[2 + 2 * i] = digits[channels[i] & 15];
    }
    lua_pushlstring(L, text, 7);
    return 1;
}

int ToLuma(lua_State* L)
{
    Color c = Arg(L, 1);
    // These are the Rec. 709 luminance weights, which sum to 1, so white gives about 1 and pure
    // blue 0.0722.
    PushFloat(L, (c.g * 0.7152f + c.r * 0.2126f) + c.b * 0.0722f);
    return 1;
}

template <float Color::*Field> int Get(lua_State* L)
{
    PushFloat(L, Color::Check(L, 1)->*Field);
    return 1;
}

template <float Color::*Field> int Set(lua_State* L)
{
    Color* c = Color::Check(L, 1);
    c->*Field = CheckFloat(L, 2);
    return 0;
}

int GetGamma(lua_State* L)
{
    Color c = Arg(L, 1);
    return PushValue(L, Color{Gamma(c.r), Gamma(c.g), Gamma(c.b), c.a});
}

int GetGrayscale(lua_State* L)
{
    Color c = Arg(L, 1);
    // These are the Rec. 601 weights 0.299, 0.587 and 0.114. The products and sum are taken in
    // double from the float weights and narrowed once at the end.
    double g = static_cast<double>(c.g) * static_cast<double>(0.587f);
    double r = static_cast<double>(c.r) * static_cast<double>(0.299f);
    PushFloat(L, Narrow((g + r) + static_cast<double>(c.b) * 0.114));
    return 1;
}

int GetLinear(lua_State* L)
{
    Color c = Arg(L, 1);
    return PushValue(L, Color{Linear(c.r), Linear(c.g), Linear(c.b), c.a});
}

int GetMaxColorComponent(lua_State* L)
{
    Color c = Arg(L, 1);
    // Alpha is left out, so a transparent white still gives 1.
    PushFloat(L, Max(Max(c.r, c.g), c.b));
    return 1;
}

int Add(lua_State* L)
{
    Color a = Arg(L, 1);
    Color b = Arg(L, 2);
    // Neither this nor Subtract clamps, and alpha takes part too: two opaque colours sum to alpha
    // 2.
    return PushValue(L, Color{a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a});
}

int Subtract(lua_State* L)
{
    Color a = Arg(L, 1);
    Color b = Arg(L, 2);
    return PushValue(L, Color{a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a});
}

Color Scaled(const Color& c, float s)
{
    return {c.r * s, c.g * s, c.b * s, c.a * s};
}

// Color times Color per channel, Color times number, or number times Color; alpha too.
int Multiply(lua_State* L)
{
    // Either operand may be the number. 2 * Color(0.1, 0.2, 0.3, 1) gives (0.2, 0.4, 0.6, 2),
    // because alpha is scaled as well.
    if (Color* left = TryValue<Color>(L, 1))
    {
        Color a = *left;
        if (Color* right = TryValue<Color>(L, 2))
            return PushValue(L, Color{a.r * right->r, a.g * right->g, a.b * right->b, a.a * right->a});
        return PushValue(L, Scaled(a, CheckFloat(L, 2)));
    }
    Color c = Arg(L, 2);
    return PushValue(L, Scaled(c, CheckFloat(L, 1)));
}

int Divide(lua_State* L)
{
    Color c = Arg(L, 1);
    float s = CheckFloat(L, 2);
    // Only a number divisor is accepted, and each of the four channels, alpha included, goes
    // through Mathf::Divide.
    return PushValue(L, Color{Mathf::Divide(c.r, s), Mathf::Divide(c.g, s), Mathf::Divide(c.b, s),
                              Mathf::Divide(c.a, s)});
}

int ApproximatelyEqual(lua_State* L)
{
    Color a = Arg(L, 1);
    Color b = Arg(L, 2);
    float dr = a.r - b.r;
    float dg = a.g - b.g;
    float db = a.b - b.b;
    float da = a.a - b.a;
    // The squared distance over all four channels is compared, not the distance itself: channels
    // that each differ by d add up to 4d².
    lua_pushboolean(L, (dg * dg + dr * dr) + db * db + da * da < kEqualityTolerance);
    return 1;
}

int ToString(lua_State* L)
{
    Color c = Arg(L, 1);
    return PushString(L, FormatComponents("RGBA", {c.r, c.g, c.b, c.a}, 3, 0.0005f));
}

int ToLiteral(lua_State* L)
{
    return PushString(L, Color::ToLiteral(Arg(L, 1)));
}

// The values of the constant properties; Constant<i> pushes entry i.
constexpr Color kConstants[] = {
    Color{0.0f, 0.0f, 0.0f, 1.0f},
    Color{0.0f, 0.0f, 1.0f, 1.0f},
    Color{0.0f, 0.0f, 0.0f, 0.0f},
    Color{0.0f, 1.0f, 1.0f, 1.0f},
    Color{0.5f, 0.5f, 0.5f, 1.0f},
    Color{0.0f, 1.0f, 0.0f, 1.0f},
    Color{1.0f, 0.0f, 1.0f, 1.0f},
    Color{1.0f, 0.0f, 0.0f, 1.0f},
    Color{1.0f, 1.0f, 1.0f, 1.0f},
    Color{1.0f, 235.0f / 255.0f, 4.0f / 255.0f, 1.0f},
};

// kConstants is constant, so each read of a named colour returns the same entry.
template <int Index> int Constant(lua_State* L)
{
    return PushValue(L, kConstants[Index]);
}

// "grey" and "gray" both push entry 4.
const TypeMember staticGetters[] = {
    {"black", Constant<0>},
    {"blue", Constant<1>},
    {"clear", Constant<2>},
    {"cyan", Constant<3>},
    {"gray", Constant<4>},
    {"green", Constant<5>},
    {"grey", Constant<4>},
    {"magenta", Constant<6>},
    {"red", Constant<7>},
    {"white", Constant<8>},
    {"yellow", Constant<9>},
    {nullptr, nullptr},
};

const TypeMember staticMethods[] = {
    {"new", New},
    {"HSVToRGB", HSVToRGBFunction},
    {"Lerp", Lerp},
    {"LerpUnclamped", LerpUnclamped},
    {"RGBToHSV", RGBToHSVFunction},
    {nullptr, nullptr},
};

const TypeMember methods[] = {
    {"Alpha", AlphaMethod},
    {"Equals", EqualsMethod},
    {"MultiplyAlpha", MultiplyAlpha},
    {"ToHex", ToHex},
    {"ToLuma", ToLuma},
    {nullptr, nullptr},
};

const TypeMember getters[] = {
    {"r", Get<&Color::r>},
    {"g", Get<&Color::g>},
    {"b", Get<&Color::b>},
    {"a", Get<&Color::a>},
    {"gamma", GetGamma},
    {"grayscale", GetGrayscale},
    {"linear", GetLinear},
    {"maxColorComponent", GetMaxColorComponent},
    {nullptr, nullptr},
};

// Only the four raw channels can be set; gamma, grayscale, linear and maxColorComponent are
// derived and can only be read.
const TypeMember setters[] = {
    {"r", Set<&Color::r>},
    {"g", Set<&Color::g>},
    {"b", Set<&Color::b>},
    {"a", Set<&Color::a>},
    {nullptr, nullptr},
};

// __eq goes through the tolerance test, so a == b can hold where Equals returns false.
const TypeMember metaMethods[] = {
    {"__add", Add},
    {"__sub", Subtract},
    {"__mul", Multiply},
    {"__div", Divide},
    {"__eq", ApproximatelyEqual},
    {"__tostring", ToString},
    {"__toliteral", ToLiteral},
    {nullptr, nullptr},
};

const TypeMember noMembers[] = {{nullptr, nullptr}};

} // namespace

void Color::Register(lua_State* L)
{
    // The positional fields must follow TypeDescriptor's declared order. TypeFlagStruct with
    // sizeof(Color) registers Color as a value type, and the static descriptor lasts for the whole
    // program.
    static const TypeDescriptor descriptor{
        "Color",   0,       0,       TypeFlagStruct, sizeof(Color), staticMethods, staticGetters,
        noMembers, methods, getters, setters,        metaMethods,
    };
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
