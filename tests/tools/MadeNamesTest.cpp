// What a script's source makes, read as Luau reads it: the names the lost-traffic lines
// compare with what is sent.
#include "tools/worldpack/MadeNames.h"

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

} // namespace
} // namespace Quorvale::Test
