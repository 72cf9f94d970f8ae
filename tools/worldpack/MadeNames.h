// MadeNames: the events, remote functions and values a script's source makes, and the
// names it gives them, read with Luau's own parser as Luau reads them: a name in a comment
// or a string is no call, `Event.new "Wave"` is one, and `Event.new("Wav" .. "e")` makes a
// name the source does not spell out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvale::Tools {

enum class MadeKind
{
    Event,
    RemoteFunction,
    Value,
};

// The library's value types: the tables whose `new` makes a networked value. A table of
// the creator's own (a `ScoreValue` of a script's) makes nothing networked, whatever its name.
inline constexpr std::string_view kValueTypes[] = {
    "BoolValue",    "IntValue",        "NumberValue", "StringValue",       "Vector2Value",
    "Vector3Value", "QuaternionValue", "TableValue",  "NetworkObjectValue",
};

struct MadeName
{
    MadeKind kind;
    // The table whose `new` made it: "Event", "RemoteFunction", "IntValue", ...
    std::string type;
    // None when the first argument is no string literal.
    std::optional<std::string> name;
};

struct MadeNames
{
    // In the order of the source.
    std::vector<MadeName> made;
    // The source does not parse, or nests too deep for the stack below the call to be read
    // whole: it may make anything.
    bool unreadable = false;
};

// Every `Event.new`, `RemoteFunction.new` and value constructor (`IntValue.new`, ...) the
// source calls, read within the stack below the call.
MadeNames ReadMadeNames(const std::string& source);

} // namespace Quorvale::Tools
