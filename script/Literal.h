// Lua-literal text: Luau source that evaluates back to an equal value. Values of
// registered types write themselves through their __toliteral meta method.
#pragma once

#include <lua.h>

#include <string>

namespace Quorvale {

class Type;

namespace Lua {

inline constexpr const char* kUnsupportedType = "Unsupported type %s";
inline constexpr const char* kLiteralTooDeep = "literal nesting too deep";
inline constexpr const char* kLiteralCycle = "literal of a table that contains itself";

// Raises a Luau error for userdata without a usable __toliteral and for tables that
// contain themselves or nest too deeply; the stack is otherwise unchanged.
std::string ToLiteral(lua_State* L, int32_t index);
bool HasToLiteral(lua_State* L, const Type* type);
// The number forms the literal writer uses: %.17g, with 1/0, -1/0 and 0/0 for the
// values that form cannot read back.
void AppendLiteralNumber(std::string& out, double value);
void AppendLiteralString(std::string& out, const char* text, size_t length);

} // namespace Lua
} // namespace Quorvale
