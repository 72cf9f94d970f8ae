// Values as scripts see them: when Changed fires and what it carries, the initial
// payloads of new, argument errors, per-player values, the host's IntValue callback and
// the lifetime of script-made values.
#include "tests/game/values/ValueHost.h"

#include "game/core/ObjectRef.h"
#include "game/network/Event.h"
#include "script/VM.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// Whether part occurs anywhere in text; error texts are matched by a fragment.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Counts entries equal to name in the game's call record; the tests use "SyncValue" to count
// replications.
size_t CountCalls(const TestGame& game, const std::string& name)
{
    return size_t(std::count(game.calls.begin(), game.calls.end(), name));
}

// One Changed scenario, run in a fresh host.
struct ChangeCase
{
    const char* make;        // the expression that creates v
    const char* assignments; // run once Changed is connected
    // describe gives each side, so "6<5" is one firing with new 6 and old 5.
    const char* log;         // each firing as "new<old", then "=" and what the getter reads
    // What IsDefault reports once the assignments have run.
    bool isDefault;          // afterwards
};

// Trace of the IntValue 5 case: assigning 5 equals the initial value and fires nothing; 6 fires
// "6<5"; 6 again fires nothing; -1 fires "-1<6"; the getter then reads -1. That gives two '<'
// marks and two SyncValue calls.
const ChangeCase changeCases[] = {
    {"BoolValue.new('v')", "v.value = false; v.value = true; v.value = true; v.value = false",
     "true<false,false<true,=false", true},
    {"BoolValue.new('v', true)", "v.value = false", "false<true,=false", false},
    {"IntValue.new('v', 5)", "v.value = 5; v.value = 6; v.value = 6; v.value = -1", "6<5,-1<6,=-1", false},
    {"IntValue.new('v')", "", "=0", true},
    {"NumberValue.new('v', 1.5)", "v.value = 1.5; v.value = 2; v.value = 0/0; v.value = 0/0",
     "2<1.5,NaN<2,NaN<NaN,=NaN", false},
    // NaN is never default, and assigning it again always fires.
    {"NumberValue.new('v', 0/0)", "", "=NaN", false},
    {"NumberValue.new('v', 0/0)", "v.value = 0/0", "NaN<NaN,=NaN", false},
    // The stored text ends at the zero byte, so the one-character text is no change.
    {"StringValue.new('v', 'a\\0b')", "assert(#v.value == 1); v.value = 'a'; v.value = 'b'; v.value = 'b\\0c'",
     "b<a,=b", false},
    {"StringValue.new('v')", "v.value = ''", "=", true},
    {"TableValue.new('v')", "", "=nil", true},
    // Any table, the empty one too, leaves the default for good.
    {"TableValue.new('v')", "v.value = {}; v.value = {}; v.value = {1, 2}", "{0}<nil,{2}<{0},={2}", false},
    {"TableValue.new('v', {7})", "", "={1}", false},
    {"TableValue.new('v', 5)", "", "=nil", true},
    {"NetworkObjectValue.new('v')", "v.value = target; v.value = target; v.value = 5; v.value = nil",
     "#4660<nil,5<#4660,=nil", true},
    {"Vector2Value.new('v')", "v.value = Vector2.new(0, 0); v.value = Vector2.new(1, 0)", "(1 0)<(0 0),=(1 0)",
     false},
    {"Vector3Value.new('v', Vector3.new(1, 2, 3))",
     "v.value = Vector3.new(1, 2, 3); v.value = Vector3.new(0/0, 2, 3); v.value = Vector3.new(0/0, 2, 3)",
     "(NaN 2 3)<(1 2 3),(NaN 2 3)<(NaN 2 3),=(NaN 2 3)", false},
    {"Vector3Value.new('v', Vector3.new(1, 2, 3))", "v.value = Vector3.new(4, 5, 6); v.value = Vector3.new(1, 2, 3)",
     "(4 5 6)<(1 2 3),(1 2 3)<(4 5 6),=(1 2 3)", true},
    // Anything but a Quaternion gives identity.
    {"QuaternionValue.new('v', Vector3.new(1, 2, 3))",
     "v.value = Quaternion.new(0, 0, 0, 1); v.value = Quaternion.new(1, 0, 0, 0)", "(1 0 0 0)<(0 0 0 1),=(1 0 0 0)",
     false},
};

// Each case gets its own host, so prints and the call record hold only that case.
TEST(ValueScriptTest, ChangedFiresExactlyOnChangeAndEveryChangeIsReplicated)
{
    for (const ChangeCase& c : changeCases)
    {
        SCOPED_TRACE(std::string(c.make) + " / " + c.assignments);
        ValueHost host;
        // The id 0x1234 is 4660 in decimal, which is why the NetworkObjectValue case logs "#4660".
        host.Expose("target", host.NewObject(0x1234));
        std::string source = std::string("v = ") + c.make + R"(
            local log = {}
            v.Changed:Connect(function(new, old) table.insert(log, describe(new) .. "<" .. describe(old)) end)
            )" + c.assignments + R"(
            table.insert(log, "=" .. describe(v.value))
            print(table.concat(log, ","))
        )";
        // Prints are compared as one line: the script joins its log with "," before printing.
        ASSERT_TRUE(host.Script(source)) << host.ErrorTexts().back();
        EXPECT_EQ(host.Prints(), Strings{c.log});
        std::shared_ptr<Value> value = host.GlobalAs<Value>("v");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->IsDefault(), c.isDefault);
        // Each '<' in the expected log is one firing, and each firing must have been replicated
        // exactly once. No describe output contains '<', so the count is exact.
        size_t firings = size_t(std::count(c.log, c.log + strlen(c.log), '<'));
        EXPECT_EQ(CountCalls(host.Game(), "SyncValue"), firings);
    }
}

// A number inside the int32 range is truncated toward zero; every other one (beyond the
// range on either side, an infinity, NaN) reads as the lowest int32. new and an
// assignment read the same way.
TEST(ValueScriptTest, IntValueTakesANumberOutsideTheInt32RangeAsTheLowest)
{
    // The text '7.5' is coerced to the number 7.5 and truncated to 7. "2^31 - 0.5" is 2147483647.5
    // and truncates to 2147483647, still inside the range.
    const std::pair<const char*, const char*> cases[] = {
        {"2^31", "-2147483648"},     {"-2^31 - 1", "-2147483648"},  {"1e300", "-2147483648"},
        {"-1e300", "-2147483648"},   {"math.huge", "-2147483648"},  {"-math.huge", "-2147483648"},
        {"0/0", "-2147483648"},      {"2^31 - 1", "2147483647"},    {"-2^31", "-2147483648"},
        {"2^31 - 0.5", "2147483647"}, {"-2^31 + 0.5", "-2147483647"}, {"-2.9", "-2"},
        {"2.9", "2"},                {"'7.5'", "7"},
    };
    for (const auto& [number, read] : cases)
    {
        SCOPED_TRACE(number);
        ValueHost host;
        // One value takes the number through new and the other through an assignment from 5, so
        // both paths must give the same reading.
        std::string source = std::string("local made = IntValue.new('made', ") + number + ")\n" +
                             "local set = IntValue.new('set', 5)\n" + "set.value = " + number + "\n" +
                             "print(made.value, set.value)";
        ASSERT_TRUE(host.Script(source)) << host.ErrorTexts().back();
        EXPECT_EQ(host.Prints(), Strings{std::string(read) + " " + read});
    }
}

TEST(ValueScriptTest, ReplicationComesBeforeTheHandlers)
{
    ValueHost host;
    // The handler leaves a mark in the game's call record after the one of SyncValue.
    ASSERT_TRUE(host.Script(R"(
        v = IntValue.new('v')
        v.Changed:Connect(function() v:RequestOwnership() end)
        v.value = 1
    )"));
    // The record must hold exactly these two entries, in this order.
    EXPECT_EQ(host.Game().calls, (Strings{"SyncValue", "RequestOwnership"}));
}

// A rejected assignment and a fragment of the error it must raise.
struct ErrorCase
{
    const char* make;
    const char* statement;
    const char* error; // a part of the reported text
};

// "plain" has network id 0, so it cannot be sent. 5000 entries exceed the 4096-entry limit.
const ErrorCase errorCases[] = {
    {"NetworkObjectValue.new('v')", "v.value = plain", kNotNetworkedObject},
    {"Vector3Value.new('v')", "v.value = Vector2.new(1, 2)", "expected 'Vector3', got 'Vector2'"},
    {"QuaternionValue.new('v')", "v.value = plain", "expected 'Quaternion', got 'Object'"},
    {"Vector2Value.new('v')", "v.value = 5", "expected 'Vector2', got nil"},
    {"Vector2Value.new('v')", "v.value = nil", "expected 'Vector2', got nil"},
    {"BoolValue.new('v')", "v.value = 1", "boolean expected"},
    {"IntValue.new('v')", "v.value = 'x'", "number expected"},
    {"NumberValue.new('v')", "v.value = {}", "number expected"},
    {"StringValue.new('v')", "v.value = {}", "string expected"},
    {"TableValue.new('v')", "v.value = 'text'", "table expected"},
    {"TableValue.new('v')", "local t = {} for i = 1, 5000 do t[i] = i end v.value = t",
     "You cannot send tables with more than 4096 entries"},
};

// The handler prints 'fired' if Changed fires, so empty prints show that nothing fired. Zero
// SyncValue calls and IsDefault show that nothing was stored or sent.
TEST(ValueScriptTest, RejectedAssignmentsRaiseAndChangeNothing)
{
    for (const ErrorCase& c : errorCases)
    {
        SCOPED_TRACE(c.statement);
        ValueHost host;
        host.Expose("plain", host.NewObject(0));
        // Value creation and handler connection run in a chunk of their own, so only the bad
        // statement fails.
        ASSERT_TRUE(host.Script(std::string("v = ") + c.make + "\nv.Changed:Connect(function() print('fired') end)"));
        EXPECT_FALSE(host.Script(c.statement));
        ASSERT_FALSE(host.ErrorTexts().empty());
        EXPECT_TRUE(Contains(host.ErrorTexts().back(), c.error)) << host.ErrorTexts().back();
        EXPECT_TRUE(host.Prints().empty());
        EXPECT_EQ(CountCalls(host.Game(), "SyncValue"), 0u);
        EXPECT_TRUE(host.GlobalAs<Value>("v")->IsDefault());
    }
}

// Each bad call raises before the assignment to v happens, so the global v stays empty.
TEST(ValueScriptTest, NewChecksItsArgumentsAndNeedsABehaviourOwner)
{
    const std::pair<const char*, const char*> cases[] = {
        {"v = BoolValue.new()", "string expected"},
        {"v = BoolValue.new('v', 1)", "boolean expected"},
        {"v = IntValue.new('v', 'x')", "number expected"},
        {"local t = {} for i = 1, 5000 do t[i] = i end v = TableValue.new('v', t)", "more than 4096 entries"},
    };
    for (const auto& [source, error] : cases)
    {
        SCOPED_TRACE(source);
        ValueHost host;
        EXPECT_FALSE(host.Script(source));
        EXPECT_TRUE(Contains(host.ErrorTexts().back(), error)) << host.ErrorTexts().back();
        EXPECT_FALSE(host.Global("v"));
    }

    // Outside a behaviour there is no owner: a script error, not a value without a home.
    ValueHost host;
    // game.Run uses the root environment rather than the behaviour's, so new finds no owner and
    // its error names LuaBehaviour.
    EXPECT_FALSE(host.game.Run("v = BoolValue.new('v')"));
    EXPECT_TRUE(Contains(host.ErrorTexts().back(), "LuaBehaviour")) << host.ErrorTexts().back();
}

// Only a Player userdata makes a value per-player; a number in the same slot is ignored.
TEST(ValueScriptTest, PlayerArgumentCountsOnlyWhenItIsAPlayer)
{
    ValueHost host;
    host.Expose("player", host.NewPlayer(42));
    ASSERT_TRUE(host.Script(R"(
        mine = BoolValue.new('v', false, player)
        objectMine = NetworkObjectValue.new('n', player)
        numberArgument = BoolValue.new('v', false, 5)
        shared = BoolValue.new('v')
    )"));
    // For NetworkObjectValue the player is the second argument, because it takes no initial
    // payload.
    for (const char* name : {"mine", "objectMine"})
    {
        std::shared_ptr<Value> value = host.GlobalAs<Value>(name);
        ASSERT_TRUE(value->IsForPlayer());
        EXPECT_EQ(value->GetConnectedPlayer()->GetId(), 42u);
        // Networked although the owning behaviour is not.
        EXPECT_EQ(value->GetNetworkId() & 0xC0000000u, 0x80000000u);
    }
    for (const char* name : {"numberArgument", "shared"})
    {
        std::shared_ptr<Value> value = host.GlobalAs<Value>(name);
        EXPECT_FALSE(value->IsForPlayer());
        // Without a player, a value under an unnetworked behaviour gets id 0.
        EXPECT_EQ(value->GetNetworkId(), 0u);
    }
}

// What RecordIntChange sees when it is called; printsBefore is how many prints existed at that
// moment.
struct CallbackRecord
{
    int32_t newValue;
    int32_t oldValue;
    Object* object;
    int64_t hostObject;
    bool ownedByLua;
    size_t printsBefore;
};

// The callback takes no context argument, so it reaches its log and the host through these
// globals.
std::vector<CallbackRecord> callbackRecords;
ValueHost* callbackHost = nullptr;

// Reads the object, host object and Lua ownership through the ObjectRef the callback receives.
void RecordIntChange(lua_State*, ObjectRef** ref, int32_t newValue, int32_t oldValue)
{
    callbackRecords.push_back({newValue, oldValue, (*ref)->object.get(), (*ref)->hostObject, (*ref)->IsOwnedByLua(),
                               callbackHost->Prints().size()});
}

TEST(ValueScriptTest, IntValueCallbackRunsAfterTheHandlersWithNewAndOld)
{
    ValueHost host;
    callbackHost = &host;
    callbackRecords.clear();
    // 77 is passed as the host object pointer and comes back as the ref's hostObject.
    auto score = IntValue::Create(host.behaviour, "score", 3, nullptr, reinterpret_cast<void*>(77), RecordIntChange);
    host.Expose("score", score);
    ASSERT_TRUE(host.Script(R"(
        score.Changed:Connect(function(new, old) print(new .. "<" .. old) end)
        score.value = 3
        score.value = 4
    )"));
    // Assigning 3 again equals the initial value, so only the change to 4 fires.
    EXPECT_EQ(host.Prints(), Strings{"4<3"});
    ASSERT_EQ(callbackRecords.size(), 1u);
    const CallbackRecord& record = callbackRecords[0];
    EXPECT_EQ(record.newValue, 4);
    EXPECT_EQ(record.oldValue, 3);
    // One print already existed when the callback ran, so the Lua handler ran before it.
    EXPECT_EQ(record.printsBefore, 1u);
    EXPECT_EQ(record.object, score.get());
    EXPECT_EQ(record.hostObject, 77);
    // A value made by IntValue::Create on the host side is expected not to be owned by Lua.
    EXPECT_FALSE(record.ownedByLua);
    callbackHost = nullptr;
}

TEST(ValueScriptTest, ScriptValuesLiveWhileReferencedAndTakeChangedWithThem)
{
    ValueHost host;
    // The script keeps kept.Changed in a global of its own, so the test can compare it with the
    // event the value returns.
    ASSERT_TRUE(host.Script("dropped = BoolValue.new('a') kept = BoolValue.new('b') changed = kept.Changed"));
    std::weak_ptr<Value> dropped = host.GlobalAs<Value>("dropped");
    ASSERT_TRUE(host.Script("dropped = nil"));
    host.game.Collect();
    // Once the script drops its reference and a collection runs, the value is either freed or
    // detached; either result passes.
    EXPECT_TRUE(dropped.expired() || !dropped.lock()->IsAttached());

    std::shared_ptr<Value> kept = host.GlobalAs<Value>("kept");
    std::shared_ptr<Event> changed = kept->GetChanged();
    EXPECT_EQ(host.Global("changed"), changed);
    // The value's Changed event is not networked.
    EXPECT_EQ(changed->GetNetworkId(), 0u);
    // Disposing the value detaches its Changed event too.
    kept->Dispose();
    EXPECT_FALSE(changed->IsAttached());
    EXPECT_FALSE(host.Script("local _ = kept.value"));
    // The script's kept global no longer resolves, and the type check reports it as nil.
    EXPECT_TRUE(Contains(host.ErrorTexts().back(), "expected 'BoolValue', got nil"));
}

} // namespace
} // namespace Quorvale::Test
