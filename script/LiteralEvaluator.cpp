// The literal check: refuse reserved words, parse "return " + text within the stack and
// walk the one returned expression.
#include "script/LiteralEvaluator.h"

#include "script/NativeStack.h"
#include "script/SourceStack.h"

#include <Luau/Ast.h>
#include <Luau/Lexer.h>
#include <Luau/Parser.h>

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

    // Past the stack's limit, tooDeep is set and the answer is false.
    bool Expression(Luau::AstExpr* node, int depth)
    {
        if (node == nullptr || depth > kMaxDepth)
            return false;
        if (LUAU_NATIVE_STACK_EXHAUSTED())
        {
            tooDeep = true;
            return false;
        }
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

    bool tooDeep = false;

private:
    bool Table(Luau::AstExprTable* table, int depth)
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

    bool Constructor(Luau::AstExprCall* call, int depth)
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
    Lua::SourceStackScope stackLimit;
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::ParseResult result = Luau::Parser::parse(source.data(), source.size(), names, allocator);
    for (const Luau::ParseError& error : result.errors)
        if (Lua::IsSourceStackOverflow(error.getMessage()))
            return LiteralReading::TooDeepForTheStack;
    if (!result.errors.empty() || result.root == nullptr || result.root->body.size != 1)
        return LiteralReading::NotALiteral;
    auto* statement = result.root->body.data[0]->as<Luau::AstStatReturn>();
    if (statement == nullptr || statement->list.size != 1)
        return LiteralReading::NotALiteral;
    LiteralCheck check(constructible);
    if (check.Expression(statement->list.data[0], 0))
        return LiteralReading::Literal;
    return check.tooDeep ? LiteralReading::TooDeepForTheStack : LiteralReading::NotALiteral;
}

} // namespace Quorvale
