// The literal check: bound how deep the text nests, parse "return " + text and walk the
// one returned expression.
#include "script/LiteralEvaluator.h"

#include "script/NativeStack.h"
#include "script/VM.h"

#include <Luau/Ast.h>
#include <Luau/Lexer.h>
#include <Luau/Parser.h>

#include <algorithm>
#include <vector>

namespace Quorvale {

namespace {

// Deeper nesting than any stored value has is refused rather than walked.
constexpr int kMaxDepth = 200;
// The most nesting the text of a literal within kMaxDepth may show: a bracket and a key's
// bracket at each level, and the two operators of -1/0 at the last.
constexpr int kMaxTextNesting = 2 * (kMaxDepth + 1) + 2;

// An upper bound on how deep Luau's parser recurses for source, counted up to limit: a
// level for each bracket still open, and for each operator (any token but a name, a
// constant, a field dot and a closing bracket) since the last separator inside it, where
// a chain of unary or right-associative operators nests one level each. Read with Luau's
// lexer, so brackets inside strings and comments do not count; the lexer itself keeps
// the nesting of interpolated strings in a list, not on the native stack.
int ParseNesting(const std::string& source, int limit)
{
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::Lexer lexer(source.data(), source.size(), names);
    std::vector<int> operators{0}; // for each open bracket, the operators since its last separator
    int depth = 0;
    int deepest = 0;
    for (Luau::Lexeme::Type type = lexer.next().type; type != Luau::Lexeme::Eof && deepest <= limit;
         type = lexer.next().type)
    {
        // Single characters are their own token types.
        switch (int(type))
        {
        case '{':
        case '(':
        case '[':
        case Luau::Lexeme::InterpStringBegin:
            ++depth;
            operators.push_back(0);
            break;
        case '}':
        case ')':
        case ']':
        case Luau::Lexeme::InterpStringEnd:
            if (operators.size() > 1)
            {
                depth -= operators.back() + 1;
                operators.pop_back();
            }
            break;
        case ',':
        case ';':
        case '=':
        case Luau::Lexeme::InterpStringMid:
            depth -= operators.back();
            operators.back() = 0;
            break;
        case '.':
        case Luau::Lexeme::Name:
        case Luau::Lexeme::Number:
        case Luau::Lexeme::QuotedString:
        case Luau::Lexeme::RawString:
        case Luau::Lexeme::InterpStringSimple:
        case Luau::Lexeme::ReservedNil:
        case Luau::Lexeme::ReservedTrue:
        case Luau::Lexeme::ReservedFalse:
            break;
        default:
            ++depth;
            ++operators.back();
            break;
        }
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

class LiteralCheck
{
public:
    explicit LiteralCheck(const std::unordered_set<std::string>& types)
        : constructible(types)
    {
    }

    bool Expression(Luau::AstExpr* node, int depth) const
    {
        if (node == nullptr || depth > kMaxDepth)
            return false;
        if (node->is<Luau::AstExprConstantNil>() || node->is<Luau::AstExprConstantBool>() ||
            node->is<Luau::AstExprConstantString>())
            return true;
        if (IsNumber(node))
            return true;
        if (auto* table = node->as<Luau::AstExprTable>())
            return Table(table, depth);
        if (auto* call = node->as<Luau::AstExprCall>())
            return Constructor(call, depth);
        return false;
    }

private:
    static bool IsSignedConstant(Luau::AstExpr* node)
    {
        if (auto* unary = node->as<Luau::AstExprUnary>())
            return unary->op == Luau::AstExprUnary::Minus && unary->expr->is<Luau::AstExprConstantNumber>();
        return node->is<Luau::AstExprConstantNumber>();
    }

    static bool IsNumber(Luau::AstExpr* node)
    {
        if (IsSignedConstant(node))
            return true;
        // 1/0, -1/0 and 0/0: the forms of the values %.17g cannot write.
        auto* binary = node->as<Luau::AstExprBinary>();
        return binary != nullptr && binary->op == Luau::AstExprBinary::Div && IsSignedConstant(binary->left) &&
               binary->right->is<Luau::AstExprConstantNumber>();
    }

    bool Table(Luau::AstExprTable* table, int depth) const
    {
        for (const Luau::AstExprTable::Item& item : table->items)
        {
            if (item.kind == Luau::AstExprTable::Item::General && !Expression(item.key, depth + 1))
                return false;
            if (!Expression(item.value, depth + 1))
                return false;
        }
        return true;
    }

    bool Constructor(Luau::AstExprCall* call, int depth) const
    {
        auto* index = call->func->as<Luau::AstExprIndexName>();
        if (call->self || index == nullptr || index->op != '.' || std::string(index->index.value) != "new")
            return false;
        auto* global = index->expr->as<Luau::AstExprGlobal>();
        if (global == nullptr || !constructible.contains(global->name.value))
            return false;
        for (Luau::AstExpr* argument : call->args)
            if (!Expression(argument, depth + 1))
                return false;
        return true;
    }

    const std::unordered_set<std::string>& constructible;
};

} // namespace

LiteralEvaluator::LiteralEvaluator(std::unordered_set<std::string> constructibleTypes)
    : constructible(std::move(constructibleTypes))
{
}

bool LiteralEvaluator::IsLiteral(lua_State* L, const std::string& text) const
{
    std::string source = "return " + text;
    int nesting = ParseNesting(source, kMaxTextNesting);
    if (nesting > kMaxTextNesting)
        return false;
    // The parse, and the compile that follows it, recurse once for each level.
    Lua::VM::FromState(L).CheckNativeStack(L, uintptr_t(nesting + 16) * Lua::kParserLevelCost);
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::ParseResult result = Luau::Parser::parse(source.data(), source.size(), names, allocator);
    if (!result.errors.empty() || result.root == nullptr || result.root->body.size != 1)
        return false;
    auto* statement = result.root->body.data[0]->as<Luau::AstStatReturn>();
    if (statement == nullptr || statement->list.size != 1)
        return false;
    return LiteralCheck(constructible).Expression(statement->list.data[0], 0);
}

} // namespace Quorvale
