// SpecialMethods: a behaviour script's functions read from Luau's syntax tree.
#include "tools/worldpack/SpecialMethods.h"

#include "tools/worldpack/NearNames.h"

#include "script/SourceStack.h"

#include <Luau/Ast.h>

#include <algorithm>
#include <unordered_set>

namespace Quorvale::Tools {
namespace {

// What each side calls, as the scripting reference lists them: the common ones, each also
// under "Client" and "Server" (a side keeps the name of the other and ignores it), and the
// client's physics methods.
std::vector<std::string> NamesOf(ScriptSide side)
{
    std::vector<std::string> names;
    for (const char* name :
         {"Awake", "OnEnable", "Start", "Update", "LateUpdate", "FixedUpdate", "OnDisable", "OnDestroy"})
        for (const char* prefix : {"", "Client", "Server"})
            names.push_back(std::string(prefix) + name);
    if (side == ScriptSide::Client)
        for (const char* name :
             {"OnTriggerEnter", "OnTriggerStay", "OnTriggerExit", "OnCollisionEnter", "OnCollisionStay", "OnCollisionExit"})
            names.emplace_back(name);
    return names;
}

class Finder : public Luau::AstVisitor
{
public:
    Finder(ScriptSide side, std::vector<SpecialMethodWarning>& warnings)
        : known(SpecialMethodNames(side))
        , warnings(warnings)
    {
    }

    bool visit(Luau::AstStatFunction* node) override
    {
        if (Set(node->name) && node->func->self != nullptr)
            // Inside a method of the behaviour, its `self` is the behaviour too.
            selves.insert(node->func->self);
        return true;
    }

    bool visit(Luau::AstStatAssign* node) override
    {
        for (size_t i = 0; i < node->vars.size && i < node->values.size; ++i)
            if (node->values.data[i]->is<Luau::AstExprFunction>())
                Set(node->vars.data[i]);
        return true;
    }

private:
    // A function stored under target; whether target is a field of the behaviour.
    bool Set(Luau::AstExpr* target)
    {
        unsigned line = target->location.begin.line + 1;
        if (Luau::AstExprGlobal* global = target->as<Luau::AstExprGlobal>())
        {
            std::string name = global->name.value;
            if (std::find(known.begin(), known.end(), name) != known.end())
                warnings.push_back({line, name + " is a global function: a special method is set on self"});
            return false;
        }
        Luau::AstExprIndexName* field = target->as<Luau::AstExprIndexName>();
        if (field == nullptr || !IsSelf(field->expr))
            return false;
        std::string name = field->index.value;
        std::vector<std::string> meant = NearNames(name, known, 1);
        if (!meant.empty() && std::find(known.begin(), known.end(), name) == known.end())
            warnings.push_back({line, name + " is no special method (did you mean " + meant.front() + "?)"});
        return true;
    }

    bool IsSelf(Luau::AstExpr* expr) const
    {
        if (Luau::AstExprGlobal* global = expr->as<Luau::AstExprGlobal>())
            return global->name == "self";
        Luau::AstExprLocal* local = expr->as<Luau::AstExprLocal>();
        return local != nullptr && selves.count(local->local) != 0;
    }

    const std::vector<std::string>& known;
    std::vector<SpecialMethodWarning>& warnings;
    // The implicit `self` of each method set on the behaviour.
    std::unordered_set<Luau::AstLocal*> selves;
};

} // namespace

const std::vector<std::string>& SpecialMethodNames(ScriptSide side)
{
    static const std::vector<std::string> server = NamesOf(ScriptSide::Server);
    static const std::vector<std::string> client = NamesOf(ScriptSide::Client);
    return side == ScriptSide::Server ? server : client;
}

std::vector<SpecialMethodWarning> FindMisnamedSpecialMethods(const std::string& source, ScriptSide side)
{
    // Text too deep to parse or walk here is too deep to compile here: its compile error
    // says so, and no warning is owed for it.
    std::vector<SpecialMethodWarning> warnings;
    Finder finder(side, warnings);
    Lua::ParseAndWalkWithinStack(source, [&](const Luau::ParseResult& parsed) { parsed.root->visit(&finder); });
    return warnings;
}

} // namespace Quorvale::Tools
