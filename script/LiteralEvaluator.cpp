// The literal check: refuse reserved words, bound how deep the text nests, parse
// "return " + text and walk the one returned expression.
#include "script/LiteralEvaluator.h"

#include "script/NativeStack.h"
#include "script/SourceNesting.h"
#include "script/VM.h"

#include <Luau/Ast.h>
#include <Luau/Parser.h>

namespace Quorvale {

namespace {

// Deeper nesting than any stored value has is refused rather than walked.
constexpr int kMaxDepth = 200;
// The most stack the text of a literal within kMaxDepth may ask for: a bracket and a key's
// bracket, or a constructor's dot and bracket, at each level, and the two operators of
// -1/0 at the last.
constexpr uint64_t kMaxTextCost = 2 * (kMaxDepth + 1) * Lua::kLiteralCosts.bracket + 4 * Lua::kLiteralCosts.link;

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
    // No literal form holds a reserved word but nil, true and false: text with one (a
    // function, a block) is no literal, refused before the parser recurses into it.
    Lua::SourceNesting scan = Lua::ScanNesting(text.data(), text.size(), Lua::kLiteralCosts, kMaxTextCost, true);
    if (scan.reservedWord || scan.cost > kMaxTextCost)
        return false;
    std::string source = "return " + text;
    // The parse, and the compile that follows it, recurse once for each level.
    Lua::VM::FromState(L).CheckNativeStack(L, uintptr_t(scan.cost + Lua::kLiteralCosts.base));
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
