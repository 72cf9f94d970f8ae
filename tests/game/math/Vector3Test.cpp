// Vector3 as scripts see it: handedness of Cross and SignedAngle, projections,
// OrthoNormalize, the strict MoveTowards, SmoothDamp, operators, texts and errors, and
// the getters a member lookup runs in its own frame.
#include "tests/game/math/MathTestHost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Vector3Test = MathTest;

// How many arguments the getter was given.
int HostMagnitude(lua_State* L)
{
    // The result is the argument count rather than a length, so a result of 1 shows the getter was
    // passed only the value.
    lua_pushnumber(L, lua_gettop(L));
    return 1;
}

// A Vector3 whose header the host has rewritten to say Vector2.
int Relabeled(lua_State* L)
{
    // The struct gets Vector3's layout and values, but its typeCode is then overwritten with
    // Vector2's, so type checks that read the header see a Vector2; returning 1 hands back the
    // value left on the stack.
    QvTypedUserData* value = qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Vector3"));
    value->typeCode = qv_Lua_GetTypeCode("Vector2");
    return 1;
}

using Case = ExpressionCase;

// The same freshness rule as Vector2: changing a copy's z must not change a later Vector3.zero.
TEST_F(Vector3Test, ConstantsAreFreshValues)
{
    const Case cases[] = {
        {"Vector3.back", {0, 0, -1}},
        {"Vector3.down", {0, -1, 0}},
        {"Vector3.forward", {0, 0, 1}},
        {"Vector3.left", {-1, 0, 0}},
        {"Vector3.negativeInfinity", {-kInf, -kInf, -kInf}},
        {"Vector3.one", {1, 1, 1}},
        {"Vector3.positiveInfinity", {kInf, kInf, kInf}},
        {"Vector3.right", {1, 0, 0}},
        {"Vector3.up", {0, 1, 0}},
        {"Vector3.zero", {0, 0, 0}},
    };
    // XYZ evaluates the expression and reads three components for SameFloats.
    for (const Case& c : cases)
        EXPECT_TRUE(SameFloats(XYZ(c.expression), c.expected)) << c.expression;

    EXPECT_TRUE(SameFloats(Numbers("local z = Vector3.zero; z.z = 5; return z.z, Vector3.zero.z", 2), {5, 0}));
}

// Each zero component divided by 0 becomes NaN, and negation turns 0 into -0.0. Project onto a
// zero vector gives zero rather than NaN, and ProjectOnPlane with a zero normal returns the input
// unchanged. Project of (1, 2, 3) onto (0, 2, 0) is dot 4 over squared length 4, giving 1 × (0, 2,
// 0). As in Vector2, Lerp clamps t = 2 to the end and Max or Min take the other argument where a
// component is NaN.
TEST_F(Vector3Test, ExactlyRoundedOperations)
{
    const Case cases[] = {
        // Left-handed use: right x up is forward.
        {"Vector3.Cross(Vector3.right, Vector3.up)", {0, 0, 1}},
        {"Vector3.Cross(Vector3.up, Vector3.right)", {0, 0, -1}},
        {"Vector3.Cross(Vector3.right, Vector3.forward)", {0, -1, 0}},
        {"Vector3.new(1, 2, 3) + Vector3.new(4, 5, 6)", {5, 7, 9}},
        {"Vector3.new(1, 2, 3) - Vector3.new(4, 5, 6)", {-3, -3, -3}},
        {"Vector3.new(1, 2, 3) * 2", {2, 4, 6}},
        {"0.5 * Vector3.new(1, 2, 3)", {0.5, 1, 1.5}},
        {"Vector3.new(1, -1, 0) / 0", {kInf, -kInf, kNaN}},
        {"-Vector3.new(1, 0, -2)", {-1, -0.0, 2}},
        {"Vector3.Normalize(Vector3.new(0, 1e-6, 0))", {0, 0, 0}},
        {"Vector3.new(0, 3, 4).normalized", {0, 0.6000000238418579, 0.800000011920929}},
        {"Vector3.Project(Vector3.new(1, 2, 3), Vector3.zero)", {0, 0, 0}},
        {"Vector3.Project(Vector3.new(1, 2, 3), Vector3.new(0, 2, 0))", {0, 2, 0}},
        {"Vector3.ProjectOnPlane(Vector3.new(1, 2, 3), Vector3.zero)", {1, 2, 3}},
        {"Vector3.ProjectOnPlane(Vector3.new(1, 2, 3), Vector3.up)", {1, 0, 3}},
        {"Vector3.Reflect(Vector3.new(1, -1, 2), Vector3.up)", {1, 1, 2}},
        {"Vector3.Scale(Vector3.new(1, 2, 3), Vector3.new(-1, 0.5, 2))", {-1, 1, 6}},
        {"Vector3.Lerp(Vector3.zero, Vector3.new(2, 4, 6), 2)", {2, 4, 6}},
        {"Vector3.LerpUnclamped(Vector3.zero, Vector3.new(2, 4, 6), -0.5)", {-1, -2, -3}},
        {"Vector3.Max(Vector3.new(0/0, 1, 5), Vector3.new(2, 0, 6))", {2, 1, 6}},
        {"Vector3.Min(Vector3.new(0/0, 1, 5), Vector3.new(2, 0, 6))", {2, 0, 5}},
        {"Vector3.ClampMagnitude(Vector3.new(0, 3, 4), 2.5)", {0, 1.5, 2}},
        {"Vector3.ClampMagnitude(Vector3.new(0, 3, 4), 10)", {0, 3, 4}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameFloats(XYZ(c.expression), c.expected)) << c.expression;

    // Exact scalar checks: |(2, 3, 6)| is 7 and its square is 49; the distance from (1, 1, 1) to
    // (3, 4, 7) is that same (2, 3, 6) gap; Dot is 4 - 10 + 18 = 12; Angle with a zero vector is
    // 0.
    const struct
    {
        const char* expression;
        double expected;
    } numbers[] = {
        {"Vector3.new(2, 3, 6).magnitude", 7},
        {"Vector3.Magnitude(Vector3.new(2, 3, 6))", 7},
        {"Vector3.new(2, 3, 6).sqrMagnitude", 49},
        {"Vector3.SqrMagnitude(Vector3.new(2, 3, 6))", 49},
        {"Vector3.Distance(Vector3.new(1, 1, 1), Vector3.new(3, 4, 7))", 7},
        {"Vector3.Dot(Vector3.new(1, 2, 3), Vector3.new(4, -5, 6))", 12},
        {"Vector3.Angle(Vector3.zero, Vector3.up)", 0},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(Number(c.expression), c.expected) << c.expression;
}

// Which way the sign goes depends on the axis: right to forward is -90 about up and +90 about
// down, and swapping from and to flips it back to +90 about up.
TEST_F(Vector3Test, SignedAngleFollowsTheAxis)
{
    const struct
    {
        const char* expression;
        double expected;
    } cases[] = {
        {"Vector3.Angle(Vector3.right, Vector3.forward)", 90},
        {"Vector3.Angle(Vector3.right, Vector3.left)", 180},
        {"Vector3.SignedAngle(Vector3.right, Vector3.forward, Vector3.up)", -90},
        {"Vector3.SignedAngle(Vector3.right, Vector3.forward, Vector3.down)", 90},
        {"Vector3.SignedAngle(Vector3.forward, Vector3.right, Vector3.up)", 90},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(WithinUlps(Number(c.expression), c.expected)) << c.expression;
}

// The first chunk's results: two values from a two-argument call, n = (0, 1, 0), t = (1, 0, 0),
// and b is nil because only two results come back; the expected list marks that nil slot with
// kNaN. normal.y and tangent.y keep 2 and 1, so the arguments are not changed.
TEST_F(Vector3Test, OrthoNormalizeReturnsNewVectors)
{
    EXPECT_TRUE(SameFloats(Numbers(R"(
        local normal, tangent = Vector3.new(0, 2, 0), Vector3.new(1, 1, 0)
        local n, t, b = Vector3.OrthoNormalize(normal, tangent)
        return select('#', Vector3.OrthoNormalize(normal, tangent)), n.y, t.x, t.y, b, normal.y, tangent.y)",
                                   7),
                           {2, 1, 1, 0, kNaN, 2, 1}));
    // A non-vector third argument leaves the call at two results.
    EXPECT_EQ(Number("select('#', Vector3.OrthoNormalize(Vector3.up, Vector3.right, 5))"), 2);
    // Given a third vector, the third result is (1, 1, 1) made orthogonal to n = (0, 1, 0) and t =
    // (1, 0, 0), which leaves (0, 0, 1).
    EXPECT_TRUE(SameFloats(
        XYZ("select(3, Vector3.OrthoNormalize(Vector3.new(0, 2, 0), Vector3.new(1, 1, 0), Vector3.new(1, 1, 1)))"),
        {0, 0, 1}));
}

// A step larger than the distance (6 against 5) returns the target, and a zero step returns the
// current position unchanged, even when it already equals the target.
TEST_F(Vector3Test, MoveTowardsIsStrictUnlikeVector2)
{
    const Case cases[] = {
        {"Vector3.MoveTowards(Vector3.zero, Vector3.new(3, 4, 0), 6)", {3, 4, 0}},
        {"Vector3.MoveTowards(Vector3.zero, Vector3.new(3, 4, 0), 2.5)", {1.5, 2, 0}},
        {"Vector3.MoveTowards(Vector3.new(1, 1, 1), Vector3.new(3, 4, 0), 0)", {1, 1, 1}},
        {"Vector3.MoveTowards(Vector3.new(3, 4, 0), Vector3.new(3, 4, 0), 0)", {3, 4, 0}},
        // A step of exactly the remaining distance is computed, and rounds off the target
        // (Vector2 returns the target itself here).
        {"Vector3.MoveTowards(Vector3.new(0, -3, 0), Vector3.new(0, -0.8, 0), 2.2)", {0, -0.7999999523162842, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameFloats(XYZ(c.expression), c.expected)) << c.expression;
    // At a step of exactly the distance, 5, the result compares equal to the target under the
    // tolerant ==.
    EXPECT_TRUE(Boolean("Vector3.MoveTowards(Vector3.zero, Vector3.new(3, 4, 0), 5) == Vector3.new(3, 4, 0)"));
}

// rawequal yields 0 here, so the second result is a separate object from the velocity argument,
// although it holds the same z.
TEST_F(Vector3Test, SmoothDampWritesTheVelocityInPlace)
{
    std::vector<double> result = Numbers(R"(
        local velocity = Vector3.zero
        local position, copy = Vector3.SmoothDamp(Vector3.zero, Vector3.new(0, 0, 10), velocity, 1, 100, 0.1)
        return position.z, velocity.z, copy.z, rawequal(copy, velocity) and 1 or 0)",
                                         4);
    EXPECT_GT(result[0], 0);
    EXPECT_LT(result[0], 10);
    EXPECT_GT(result[1], 0);
    EXPECT_EQ(result[2], result[1]);
    // The checks below pin the smoothTime floor by equal results at 0.0005 and 0.001, then test
    // landing on the target from 9.99 with velocity 100.
    EXPECT_EQ(result[3], 0);

    // The smallest smoothTime is 0.001, ten times Vector2's.
    EXPECT_TRUE(SameFloats(
        Numbers("local v = Vector3.zero; local p = Vector3.SmoothDamp(Vector3.zero, Vector3.one, v, 0.0005, 1/0, "
                "0.0001); return p.x, v.x",
                2),
        Numbers("local v = Vector3.zero; local p = Vector3.SmoothDamp(Vector3.zero, Vector3.one, v, 0.001, 1/0, "
                "0.0001); return p.x, v.x",
                2)));

    // Passing the target lands on it with zero velocity.
    EXPECT_TRUE(SameFloats(Numbers(R"(
        local velocity = Vector3.new(100, 0, 0)
        local position = Vector3.SmoothDamp(Vector3.new(9.99, 0, 0), Vector3.new(10, 0, 0), velocity, 1, 1/0, 1)
        return position.x, velocity.x)",
                                   2),
                           {10, 0}));
}

// Trace: (0, 3, 4) scaled by (1, 2, 2) gives z = 8; Set(0, 0, 5) and Normalize give (0, 0, 1);
// setting y = 2 gives (0, 2, 1).
TEST_F(Vector3Test, MutatorsAndEqualities)
{
    EXPECT_TRUE(SameFloats(Numbers(R"(
        local v = Vector3.new(0, 3, 4)
        v:Scale(Vector3.new(1, 2, 2))
        local scaled = v.z
        v:Set(0, 0, 5)
        v:Normalize()
        v.y = 2
        return scaled, v.x, v.y, v.z)",
                                   4),
                           {8, 0, 2, 1}));

    // The == tolerance matches Vector2's: a difference of 0.000001 is equal and 0.0001 is not,
    // while Equals stays exact and is false with a NaN.
    const struct
    {
        const char* expression;
        bool expected;
    } cases[] = {
        {"Vector3.new(1, 2, 3) == Vector3.new(1, 2, 3.000001)", true},
        {"Vector3.new(1, 2, 3):Equals(Vector3.new(1, 2, 3.000001))", false},
        {"Vector3.new(1, 2, 3) == Vector3.new(1, 2, 3.0001)", false},
        {"Vector3.one:Equals(Vector3.one)", true},
        {"Vector3.new(0, 0/0, 0):Equals(Vector3.new(0, 0/0, 0))", false},
        {"Vector3.SqrMagnitude == nil or Vector3.one.SqrMagnitude == nil", true}, // no instance method
    };
    for (const auto& c : cases)
        EXPECT_EQ(Boolean(c.expression), c.expected) << c.expression;
}

// Same print rules as Vector2: -0.004 prints 0.00, 0.006 rounds up to 0.01 and -1/0 prints -inf.
TEST_F(Vector3Test, PrintedAndLiteralForms)
{
    EXPECT_EQ(Text("tostring(Vector3.new(1, 2, 3))"), "(1.00, 2.00, 3.00)");
    EXPECT_EQ(Text("tostring(Vector3.new(-0.004, 0.006, -1/0))"), "(0.00, 0.01, -inf)");
    EXPECT_EQ(Literal("Vector3.new(1, 0.1, 0)"), "Vector3.new(1,0.10000000149011612,0)");
    EXPECT_EQ(Literal("Vector3.new(1/0, -1/0, 0/0)"), "Vector3.new(1/0,-1/0,0/0)");

    const char* values[] = {"Vector3.new(1, 0.1, 0)", "Vector3.new(-0.0, 3.4e38, 1e-45)",
                            "Vector3.new(1/0, -1/0, 0/0)", "Vector3.new(123.456, -7e-20, 1e30)"};
    // Round trip covers -0.0, near-maximum, subnormal, infinite and NaN components.
    for (const char* value : values)
    {
        std::string literal = Literal(value);
        EXPECT_TRUE(SameFloats(XYZ(literal), XYZ(value))) << literal;
    }
}

// A missing argument reports nil, another struct type reports its own name, Vector3.new with two
// numbers reports the third as missing, and __div rejects a string divisor.
TEST_F(Vector3Test, ArgumentErrorsNameTheExpectedType)
{
    const struct
    {
        const char* source;
        const char* expected;
    } cases[] = {
        {"Vector3.Cross(Vector3.zero)", "expected 'Vector3', got nil"},
        {"Vector3.Cross(Vector2.zero, Vector3.zero)", "expected 'Vector3', got 'Vector2'"},
        {"Vector3.SignedAngle(Vector3.up, Vector3.up, Quaternion.identity)", "expected 'Vector3', got 'Quaternion'"},
        {"Vector3.new(1, 2)", "missing argument #3 to \'new\' (number expected)"},
        {"local v = Vector3.one / 'x'", "invalid argument #2 to '__div' (number expected, got string)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error(c.source), c.expected) << c.source;
}

// Member lookups run x, y, z, magnitude and sqrMagnitude without a frame of their own.
// Wherever that frame would have made a difference, they behave as a getter with a frame
// (normalized) does: at the C call limit, and on a value whose header names another type.
TEST_F(Vector3Test, GettersWithoutFrameFailAsFramedGettersDo)
{
    // outcome turns a read into "ok" or its error text, and both joins the frameless magnitude
    // read and the framed normalized read with "|". nested[n] recurses n levels through __index
    // before doing both, so each n adds C call depth, and n runs up to 300 so that the limit is
    // crossed. A row is kept only when the outer pcall succeeds.
    std::string rows = host.EvalString(R"(
        local function outcome(read)
            local ok, result = pcall(read)
            return ok and "ok" or tostring(result)
        end
        local function both(v)
            return outcome(function() return v.magnitude end) .. "|" .. outcome(function() return v.normalized end)
        end
        local v = Vector3.new(3, 4, 0)
        -- each level nests one more metamethod call, and with it one more C call
        local nested = setmetatable({}, {__index = function(t, n)
            return if n == 0 then both(v) else t[n - 1]
        end})
        local rows = {}
        for n = 0, 300 do
            local ok, row = pcall(function() return nested[n] end)
            if ok then table.insert(rows, row) end
        end
        return table.concat(rows, ";")
    )");
    // Rows are split on ';' and each row's halves must match, whether they read ok or an error
    // text.
    bool limitReached = false;
    size_t start = 0;
    while (start < rows.size())
    {
        // find returns npos on the last row, so min clamps the end to the string's size.
        size_t end = std::min(rows.find(';', start), rows.size());
        std::string row = rows.substr(start, end - start);
        size_t bar = row.find('|');
        ASSERT_NE(bar, std::string::npos) << row;
        EXPECT_EQ(row.substr(0, bar), row.substr(bar + 1)) << row;
        limitReached = limitReached || row.find("C stack overflow") != std::string::npos;
        start = end + 1;
    }
    // At least one row must carry the C stack overflow text, or the loop never reached the limit
    // it is meant to test.
    EXPECT_TRUE(limitReached) << rows;

    // A script may call __index itself, with anything as the value.
    std::string direct = host.EvalString(R"(
        local index = getmetatable(Vector3.new(1, 2, 3)).__index
        local _, plain = pcall(index, {}, "magnitude")
        local _, framed = pcall(index, {}, "normalized")
        return tostring(plain) .. "|" .. tostring(framed)
    )");
    // Called with a plain table as the value, the magnitude and normalized getters must fail with
    // the same message.
    EXPECT_EQ(direct.substr(0, direct.find('|')), direct.substr(direct.find('|') + 1)) << direct;

    // Raised in the getter's own frame, the error has no script position in front.
    HostTypes types;
    // Registering Probe gives scripts a way to get the relabeled value from Relabeled.
    types.Add("Probe").StaticMethod("Relabeled", Relabeled);
    types.Register(host.L);
    for (const char* getter : {"magnitude", "normalized"})
    {
        // The log is cleared on each pass so that Errors holds only this run's messages, with one
        // error expected per getter.
        host.ClearLog();
        host.Run(std::string("local v = Probe.Relabeled().") + getter);
        EXPECT_EQ(host.Errors(), std::vector<std::string>{"expected 'Vector3', got 'Vector2'"}) << getter;
    }
}

// A getter the host registers under the name of a native one replaces it for scripts, and
// is called as any getter is: with the value as its only argument.
TEST_F(Vector3Test, HostGetterReplacesNativeGetter)
{
    // Registering a magnitude Getter on Vector3 replaces the native one. 532 then reads 1, the
    // argument count, instead of 5, while sqrMagnitude, which is not replaced, still gives 25.
    HostTypes types;
    types.Add("Vector3", QvTypeFlagStruct, 12).Getter("magnitude", HostMagnitude);
    types.Register(host.L);
    EXPECT_EQ(Number("Vector3.new(3, 4, 0).magnitude"), 1);
    EXPECT_EQ(Number("Vector3.new(3, 4, 0).sqrMagnitude"), 25);
}

} // namespace
} // namespace Quorvale::Test
