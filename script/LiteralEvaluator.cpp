// The literal check: refuse reserved words, parse "return " + text within the stack and
// walk the one returned expression.
#include "script/LiteralEvaluator.h"

#include "script/NativeStack.h"
#include "script/SourceStack.h"

#include <Luau/Ast.h>
#include <Luau/Lexer.h>

namespace Quorvale {

namespace {

// Deeper nesting than any stored value has is refused rather than walked.
constexpr int kMaxDepth = 200;

// Whether text holds a reserved word other than nil, true and false, read with Luau's
// lexer so that words in strings and comments do not count. No literal holds one, so text
// with a function or a block is refused before the parser builds a tree of it: a peer's
// text costs a scan, not a parse, unless it may be a literal.
bool HoldsReservedWord(const std::string& text)
{
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::Lexer lexer(text.data(), text.size(), names);
    for (;;)
    {
        const Luau::Lexeme& lexeme = lexer.next();
        if (lexeme.type == Luau::Lexeme::Eof)
            return false;
        if (lexeme.type >= Luau::Lexeme::Reserved_BEGIN && lexeme.type < Luau::Lexeme::Reserved_END &&
            lexeme.type != Luau::Lexeme::ReservedNil && lexeme.type != Luau::Lexeme::ReservedTrue &&
            lexeme.type != Luau::Lexeme::ReservedFalse)
            return true;
    }
}


class LiteralCheck
{
public:
    explicit LiteralCheck(const std::unordered_set<std::string>& types)
        : constructible(types)
    {
    }

    // Past the stack's limit, raises Luau's own error there, as the tree's visit functions do.
    bool Expression(Luau::AstExpr* node, int depth) const
    {
        if (node == nullptr || depth > kMaxDepth)
            return false;
        if (LUAU_NATIVE_STACK_EXHAUSTED())
            Luau::ParseError::raise(node->location, "%s", Luau::kNativeStackOverflow);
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

private:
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

LiteralReading LiteralEvaluator::Read(const std::string& text) const
{
    if (HoldsReservedWord(text))
        return LiteralReading::NotALiteral;
    std::string source = "return " + text;
    LiteralCheck check(constructible);
    bool literal = false;
    Lua::SourceWalk walk = Lua::ParseAndWalkWithinStack(source, [&](const Luau::ParseResult& parsed) {
        if (parsed.root->body.size != 1)
            return;
        auto* statement = parsed.root->body.data[0]->as<Luau::AstStatReturn>();
        literal = statement != nullptr && statement->list.size == 1 && check.Expression(statement->list.data[0], 0);
    });
    if (walk.TooDeepForTheStack())
        return LiteralReading::TooDeepForTheStack;
    return walk.errors.empty() && literal ? LiteralReading::Literal : LiteralReading::NotALiteral;
}

} // namespace Quorvale
