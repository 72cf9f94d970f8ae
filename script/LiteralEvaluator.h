// LiteralEvaluator: decides whether Lua-literal text is a literal and nothing else, so
// that text from peers and the back end can be read without ever running its code.
// Accepted: nil, booleans, numbers (with unary minus and the 1/0, -1/0, 0/0 forms),
// strings, table constructors of literals, and T.new(literals...) for the types the
// literal environment offers (registered types that write themselves as literals).
#pragma once

#include <string>
#include <unordered_set>

namespace Quorvale {

// What reading a text found.
enum class LiteralReading
{
    Literal,
    NotALiteral,
    // Nested deeper than the native stack below the call can parse.
    TooDeepForTheStack,
};

class LiteralEvaluator
{
public:
    explicit LiteralEvaluator(std::unordered_set<std::string> constructibleTypes);

    // text is what follows "return " in the chunk that reads it.
    LiteralReading Read(const std::string& text) const;

private:
    std::unordered_set<std::string> constructible;
};

} // namespace Quorvale
