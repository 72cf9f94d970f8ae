// The fixture of the math-type tests: a script host with the math types registered, and
// readers of what a script returns (numbers, texts, the components of a value, the one
// error a failing script logged), plus float comparison by units in the last place.
#pragma once

#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Quorvale::Test {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::nan("");

// One table row: a script expression and the numbers it must give.
struct ExpressionCase
{
    const char* expression;
    std::vector<double> expected;
};

class MathTest : public ::testing::Test
{
protected:
    MathTest();

    // The values a chunk returns, as numbers (NaN for anything else); fails the test
    // when the chunk fails.
    std::vector<double> Numbers(const std::string& source, int count);
    double Number(const std::string& expression);
    bool Boolean(const std::string& expression);
    std::string Text(const std::string& expression);
    // The named fields of the value of expression, e.g. Fields("Vector2.one", "x", "y").
    std::vector<double> Fields(const std::string& expression, const std::vector<std::string>& names);
    std::vector<double> XY(const std::string& expression) { return Fields(expression, {"x", "y"}); }
    std::vector<double> XYZ(const std::string& expression) { return Fields(expression, {"x", "y", "z"}); }
    std::vector<double> XYZW(const std::string& expression) { return Fields(expression, {"x", "y", "z", "w"}); }
    std::vector<double> RGBA(const std::string& expression) { return Fields(expression, {"r", "g", "b", "a"}); }
    // The error a chunk that must fail logged, without the chunk position in front.
    std::string Error(const std::string& source);
    // Lua::ToLiteral of the value of expression, as the literal writer emits it.
    std::string Literal(const std::string& expression);

    ScriptHost host;
};

// Float equality within ulps units in the last place (NaN matches NaN; 0 matches -0).
::testing::AssertionResult WithinUlps(double actual, double expected, int ulps = 1);
::testing::AssertionResult AllWithinUlps(const std::vector<double>& actual, const std::vector<double>& expected,
                                         int ulps = 1);
// Bitwise float equality, NaN included; tells 0 from -0.
::testing::AssertionResult SameFloats(const std::vector<double>& actual, const std::vector<double>& expected);

} // namespace Quorvale::Test
