// MadeNames: constructor calls found in Luau's syntax tree.
#include "tools/worldpack/MadeNames.h"

#include "script/SourceStack.h"

#include <Luau/Ast.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace Quorvale::Tools {
namespace {

class Finder : public Luau::AstVisitor
{
public:
    explicit Finder(std::vector<MadeName>& made)
        : made(made)
    {
    }

    // Returning true on every path lets the visitor go on into the call's arguments, so a
    // constructor call nested inside another call's arguments is found too.
    bool visit(Luau::AstExprCall* node) override
    {
        Luau::AstExprIndexName* callee = node->func->as<Luau::AstExprIndexName>();
        // Only the `X.new` form counts. A method call `X:new`, with the ':' operator, or any other
        // field name is skipped.
        if (callee == nullptr || callee->op != '.' || callee->index != "new")
            return true;
        std::string_view type;
        // The type is taken only from a plain global or local name. Any other expression, such as
        // a field `lib.Event`, leaves the type empty, and KindOf then rejects it.
        if (Luau::AstExprGlobal* global = callee->expr->as<Luau::AstExprGlobal>())
            type = global->name.value;
        else if (Luau::AstExprLocal* local = callee->expr->as<Luau::AstExprLocal>())
            type = local->local->name.value;
        std::optional<MadeKind> kind = KindOf(type);
        if (!kind)
            return true;
        // A literal in parentheses is the same literal to Luau's compiler.
        Luau::AstExpr* first = node->args.size > 0 ? node->args.data[0] : nullptr;
        // Strips any number of parentheses, so `Event.new((("Wave")))` still yields the name
        // "Wave".
        while (first != nullptr && first->is<Luau::AstExprGroup>())
            first = first->as<Luau::AstExprGroup>()->expr;
        std::optional<std::string> name;
        // Only a string literal gives a name. A concatenation, a variable or a missing argument
        // leaves the name empty.
        if (Luau::AstExprConstantString* literal = first != nullptr ? first->as<Luau::AstExprConstantString>() : nullptr)
            name = std::string(literal->value.data, literal->value.size);
        made.push_back({*kind, std::string(type), std::move(name)});
        return true;
    }

private:
    static std::optional<MadeKind> KindOf(std::string_view type)
    {
        if (type == "Event")
            return MadeKind::Event;
        if (type == "RemoteFunction")
            return MadeKind::RemoteFunction;
        // A value type is recognised only by a name listed in kValueTypes.
        if (std::find(std::begin(kValueTypes), std::end(kValueTypes), type) != std::end(kValueTypes))
            return MadeKind::Value;
        return std::nullopt;
    }

    std::vector<MadeName>& made;
};

} // namespace

MadeNames ReadMadeNames(const std::string& source)
{
    MadeNames result;
    Finder finder(result.made);
    Lua::SourceWalk walk =
        Lua::ParseAndWalkWithinStack(source, [&](const Luau::ParseResult& parsed) { parsed.root->visit(&finder); });
    // The result is marked unreadable whenever the parse and walk report any error.
    result.unreadable = !walk.errors.empty();
    return result;
}

} // namespace Quorvale::Tools
