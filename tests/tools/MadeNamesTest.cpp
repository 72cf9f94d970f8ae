// What a script's source makes, read as Luau reads it: the names the lost-traffic lines
// compare with what is sent.
#include "tools/worldpack/MadeNames.h"

#include "tests/support/HostThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Tools::MadeKind;
using Tools::ReadMadeNames;

// "Event A", "IntValue ?" (a name the source builds), in the order of the source.
std::vector<std::string> Read(const std::string& source)
{
    std::vector<std::string> made;
    for (const Tools::MadeName& name : ReadMadeNames(source).made)
        made.push_back(name.type + " " + (name.name ? *name.name : "?"));
    return made;
}

TEST(MadeNames, NamesAreReadAsLuauReadsThem)
{
    struct Case
    {
        const char* source;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"e = Event.new(\"Wave\")", {"Event Wave"}},
        {"e = Event.new \"Wave\"", {"Event Wave"}},         // a call without parentheses
        {"e = Event.new [[Wave]]", {"Event Wave"}},
        {"e = Event.new((\"Wave\"))", {"Event Wave"}},      // the same constant to the compiler
        {"e = Event.new(\"Wav\" .. \"e\")", {"Event ?"}},   // a literal followed by an operator
        {"e = Event.new \"Wav\" .. \"e\"", {"Event Wav"}},  // the call binds first
        {"local n = \"Wave\"\ne = Event.new(n)", {"Event ?"}},
        {"-- e = Event.new(\"Wave\")\n--[[ Event.new(\"Wave\") ]]", {}},
        {"local s = 'Event.new(\"Wave\")'", {}},
        {"f = RemoteFunction.new(\"Ask\")\nv = NetworkObjectValue.new(\"Target\", player)",
         {"RemoteFunction Ask", "NetworkObjectValue Target"}},
        {"v = IntValue.new(\"Score\", 0)\nw = game.Event.new(\"Wave\")\nx = Event:new(\"Wave\")", {"IntValue Score"}},
        // A table of the creator's own is no value type, whatever its name ends in.
        {"local ScoreValue = {}\nfunction ScoreValue.new(n) return {n = n} end\ns = ScoreValue.new(\"Top\")", {}},
        {"s = StringValue.new(\"Motto\", \"\")\nq = QuaternionValue.new(\"Turn\")",
         {"StringValue Motto", "QuaternionValue Turn"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.source), c.made) << c.source;
    EXPECT_EQ(ReadMadeNames("v = IntValue.new(\"Score\", 0)").made.at(0).kind, MadeKind::Value);
    EXPECT_TRUE(ReadMadeNames("e = Event.new(\"Wave\"").unreadable);
    EXPECT_FALSE(ReadMadeNames("e = Event.new(\"Wave\")").unreadable);
}

// Text nested deeper than the stack below the call can read is unreadable there, never a
// crash: sums in parentheses, each the first term of the next (Luau's parser reads a sum in
// a loop and bounds each sum's length, while the walk of the tree recurses into every
// term), and parentheses nested in a call's argument, which the parser recurses into. Read
// on the smallest thread a host may call from; that thread still reads what its stack
// takes.
TEST(MadeNames, TextTooDeepForTheStackIsUnreadable)
{
    std::string sums = "e = Event.new 'Wave' + " + std::string(40, '(') + "1";
    for (int sum = 0; sum < 40; ++sum)
    {
        for (int term = 0; term < 900; ++term)
            sums += " + 1";
        sums += ")";
    }
    const std::string texts[] = {
        sums,
        "e = Event.new" + std::string(20000, '(') + "'Wave'" + std::string(20000, ')'),
    };
    HostThread smallest(256 * 1024);
    for (const std::string& text : texts)
    {
        bool unreadable = false;
        smallest.Run([&] { unreadable = ReadMadeNames(text).unreadable; });
        EXPECT_TRUE(unreadable) << text.substr(0, 40);
    }
    std::vector<std::string> made;
    smallest.Run([&] { made = Read(sums.substr(0, 400) + std::string(40, ')')); });
    EXPECT_EQ(made, std::vector<std::string>{"Event Wave"});
}

} // namespace
} // namespace Quorvale::Test
