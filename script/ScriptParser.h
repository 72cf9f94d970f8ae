// Reading a script's attributes, dependencies and top-level return without running it:
// the source is parsed with Luau's parser, the hot comments become script-level
// attributes or serialized fields, and every require of a constant name a dependency.
#pragma once

#include "quorvale/script.h"
#include "script/ParseResults.h"

#include <Luau/Location.h>

#include <cstdint>
#include <string>

namespace Quorvale::Lua {

enum AttributeKind : int32_t
{
    AttributeKindNone = 0,
    AttributeKindScript = 1,
    AttributeKindField = 2,
};

// Receives each error with its Luau source position (line and byte column, both from 0).
using ParseErrorCallback = QvParseErrorCallback;

// The texts of the reported errors; the name, kind or type is appended to each.
inline constexpr const char* kUnrecognizedAttribute = "Unrecognized attribute ";
inline constexpr const char* kAssigning = "Assigning ";
inline constexpr const char* kValueToType = " value to type ";
inline constexpr const char* kOnlyArrayStyleTables = "Only array-style tables can be given attribute ";

// Null after a parse error or a field whose type its initial value or annotation
// contradicts; an unrecognized attribute is reported and the result still returned.
ParseResults* ParseScript(const char* source, ParseErrorCallback onError);

AttributeKind GetAttributeKind(const char* name);
// The alias target when the untrimmed name has one, then trimmed of white space.
std::string ResolveAttributeAlias(const std::string& name);
// Name(arguments): the name resolved, the arguments trimmed ("" when there are none).
// False when a "(" has no closing ")" outside double quotes; the arguments stay empty.
bool SplitAttribute(const std::string& text, std::string* name, std::string* arguments);
// Byte offsets of a location; false when the source ends before either point.
bool LocationToOffsets(const char* source, const Luau::Location& location, int32_t* begin, int32_t* end);

} // namespace Quorvale::Lua
