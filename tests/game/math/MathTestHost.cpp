// The math-type test fixture.
#include "tests/game/math/MathTestHost.h"

#include "game/math/MathSupport.h"

#include "script/Literal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace Quorvale::Test {

namespace {

// Writes 17 significant digits so that two doubles that print alike are the same value; it is used
// only in failure messages.
std::string Describe(const std::vector<double>& values)
{
    std::ostringstream out;
    out.precision(17);
    out << '(';
    for (size_t i = 0; i < values.size(); ++i)
        out << (i > 0 ? ", " : "") << values[i];
    out << ')';
    return out.str();
}

// Floats ordered as integers, so that neighbours differ by one.
int64_t Ordinal(float value)
{
    // Negative floats have the sign bit set and so are negative as int32. Mapping them to minus
    // their magnitude bits makes +0 and -0 both ordinal 0, and the smallest positive and negative
    // floats 1 and -1, two steps apart.
    int32_t bits = std::bit_cast<int32_t>(value);
    return bits < 0 ? -int64_t(bits & 0x7fffffff) : int64_t(bits);
}

} // namespace

// The math types are registered in the host's Lua state before any test body runs.
MathTest::MathTest()
{
    RegisterMathTypes(host.L);
}

std::vector<double> MathTest::Numbers(const std::string& source, int count)
{
    std::vector<double> values;
    // Results are pushed above this saved top, so the i-th returned value sits at top + 1 + i.
    int top = lua_gettop(host.L);
    // Run reports success as nonzero; Error below expects 0 for a failing chunk.
    bool ran = host.Run(source, count) != 0;
    EXPECT_TRUE(ran) << source << "\n" << ::testing::PrintToString(host.Errors());
    if (!ran)
    {
        lua_settop(host.L, top);
        // Returns count NaNs on failure, so callers that index every expected position never read
        // past the end.
        return std::vector<double>(size_t(count), std::nan(""));
    }
    for (int i = 0; i < count; ++i)
    {
        int index = top + 1 + i;
        // lua_isnumber also accepts numeric strings, so a string such as '4' is read as a number;
        // any other type becomes NaN.
        values.push_back(lua_isnumber(host.L, index) ? lua_tonumber(host.L, index) : std::nan(""));
    }
    // Restores the stack so that repeated calls in one test do not pile up values.
    lua_settop(host.L, top);
    return values;
}

double MathTest::Number(const std::string& expression)
{
    return Numbers("return " + expression, 1)[0];
}

bool MathTest::Boolean(const std::string& expression)
{
    int top = lua_gettop(host.L);
    EXPECT_TRUE(host.Eval("return " + expression)) << expression << "\n" << ::testing::PrintToString(host.Errors());
    // If the result is not a boolean, lua_toboolean still yields its truthiness, but the test has
    // already been marked failed.
    EXPECT_TRUE(lua_isboolean(host.L, -1)) << expression;
    bool value = lua_toboolean(host.L, -1);
    lua_settop(host.L, top);
    return value;
}

std::string MathTest::Text(const std::string& expression)
{
    std::string text = host.EvalString("return " + expression);
    // Any logged error fails the test, even if EvalString still produced text.
    EXPECT_TRUE(host.Errors().empty()) << expression << "\n" << ::testing::PrintToString(host.Errors());
    return text;
}

std::vector<double> MathTest::Fields(const std::string& expression, const std::vector<std::string>& names)
{
    // RGBA("Color.red") builds "local v = Color.red\nreturn v.r, v.g, v.b, v.a", so the expression
    // is evaluated once and all its fields are read from that one value.
    std::string source = "local v = " + expression + "\nreturn ";
    for (size_t i = 0; i < names.size(); ++i)
        source += (i > 0 ? ", v." : "v.") + names[i];
    return Numbers(source, int(names.size()));
}

std::string MathTest::Error(const std::string& source)
{
    // The log is cleared both before and after, so the count of one error refers only to this
    // chunk and no error leaks into later calls.
    host.ClearLog();
    int top = lua_gettop(host.L);
    EXPECT_EQ(host.Run(source, 0), 0) << source;
    lua_settop(host.L, top);
    std::vector<std::string> errors = host.Errors();
    EXPECT_EQ(errors.size(), 1u) << source;
    host.ClearLog();
    if (errors.empty())
        return "";
    // Errors raised below a script line carry that line's position first: "test:<line>: ".
    std::string message = errors.front();
    size_t colon = message.find(": ");
    // rfind with position 0 tests the start of the string: "test:1: expected 'Color', got nil"
    // becomes "expected 'Color', got nil". Messages without that prefix are returned whole.
    if (message.rfind("test:", 0) == 0 && colon != std::string::npos)
        message.erase(0, colon + 2);
    return message;
}

std::string MathTest::Literal(const std::string& expression)
{
    int top = lua_gettop(host.L);
    if (!host.Eval("return " + expression))
    {
        ADD_FAILURE() << expression << "\n" << ::testing::PrintToString(host.Errors());
        return "";
    }
    std::string text = Lua::ToLiteral(host.L, -1);
    lua_settop(host.L, top);
    return text;
}

::testing::AssertionResult WithinUlps(double actual, double expected, int ulps)
{
    // Both values are narrowed to float first, so the ulp is a float ulp even for double inputs.
    float a = float(actual);
    float e = float(expected);
    if (std::isnan(a) && std::isnan(e))
        return ::testing::AssertionSuccess();
    // NaN matches only NaN. Otherwise the ordinal distance is compared, and 0 and -0 are zero
    // steps apart.
    if (!std::isnan(a) && !std::isnan(e) && std::llabs(Ordinal(a) - Ordinal(e)) <= ulps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << actual << " is not within " << std::dec << ulps
                                         << " ulp of " << std::hexfloat << expected;
}

::testing::AssertionResult AllWithinUlps(const std::vector<double>& actual, const std::vector<double>& expected,
                                         int ulps)
{
    // A length mismatch fails at once. Otherwise the first element outside the tolerance fails the
    // whole vector, and its index is reported.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << Describe(actual) << " vs " << Describe(expected);
    for (size_t i = 0; i < actual.size(); ++i)
        if (!WithinUlps(actual[i], expected[i], ulps))
            return ::testing::AssertionFailure() << Describe(actual) << " is not within " << ulps << " ulp of "
                                                 << Describe(expected) << " at " << i;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameFloats(const std::vector<double>& actual, const std::vector<double>& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
    {
        float a = float(actual[i]);
        float e = float(expected[i]);
        // Any NaN matches any NaN, whatever its sign or payload bits. All other values must share
        // their float bit pattern, so 0 and -0 differ.
        same = (std::isnan(a) && std::isnan(e)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(e);
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Describe(actual) << " differs from " << Describe(expected);
}

} // namespace Quorvale::Test
