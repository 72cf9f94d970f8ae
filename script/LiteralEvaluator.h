// LiteralEvaluator: decides whether Lua-literal text is a literal and nothing else, so
// that text from peers and the back end can be read without ever running its code.
// Accepted: nil, booleans, numbers (with unary minus and the 1/0, -1/0, 0/0 forms),
// strings, table constructors of literals, and T.new(literals...) for the types the
// literal environment offers (registered types that write themselves as literals).
#pragma once

#include <string>
#include <unordered_set>

struct lua_State;

namespace Quorvale {

class LiteralEvaluator
{
public:
    explicit LiteralEvaluator(std::unordered_set<std::string> constructibleTypes);

    // text is what follows "return " in the chunk that reads it, for L. Raises "C stack
    // overflow" on L where the native stack cannot take parsing text, and compiling it.
    bool IsLiteral(lua_State* L, const std::string& text) const;

private:
    std::unordered_set<std::string> constructible;
};

} // namespace Quorvale
