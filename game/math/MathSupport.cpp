// Shared numeric conventions and texts of the math types, and their joint registration.
#include "game/math/MathSupport.h"

#include "game/math/Color.h"
#include "game/math/Mathf.h"
#include "game/math/Quaternion.h"
#include "game/math/Vector2.h"
#include "game/math/Vector3.h"

#include "script/Literal.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Quorvale {

namespace MathSupport {

float SmoothDampFactor(float x)
{
    double d = x;
    return Narrow(1.0 / (((d * 0.48) * d + (d + 1.0)) + ((d * 0.235) * d) * d));
}

int32_t TruncateToInt32(float value, int32_t nanResult)
{
    if (std::isnan(value))
        return nanResult;
    // Both bounds are exact floats: -2^31 and 2^31.
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

std::string FormatComponents(const char* prefix, std::initializer_list<float> components, int precision,
                             float printLimit)
{
    std::string text = prefix;
    text += '(';
    bool first = true;
    for (float c : components)
    {
        if (!first)
            text += ", ";
        first = false;
        if (std::isnan(c))
        {
            text += "nan"; // whatever its sign bit says
            continue;
        }
        double value = std::fabs(c) < printLimit ? 0.0 : static_cast<double>(c);
        // to_chars is printf's %.Nf in the C locale, whatever locale the host has set;
        // infinities come out as inf and -inf. The largest float needs 39 digits.
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
        if (result.ec == std::errc())
            text.append(buffer, result.ptr);
    }
    text += ')';
    return text;
}

std::string LiteralCall(const char* typeName, std::initializer_list<float> components)
{
    std::string text = typeName;
    text += ".new(";
    bool first = true;
    for (float c : components)
    {
        if (!first)
            text += ',';
        first = false;
        Lua::AppendLiteralNumber(text, static_cast<double>(c));
    }
    text += ')';
    return text;
}

} // namespace MathSupport

void RegisterMathTypes(lua_State* L)
{
    Mathf::Register(L);
    Vector2::Register(L);
    Vector3::Register(L);
    Quaternion::Register(L);
    Color::Register(L);
}

} // namespace Quorvale
