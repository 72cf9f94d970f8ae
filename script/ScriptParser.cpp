// Parsing a script for its attributes and dependencies: hot comments, the field rules
// of serialized locals, require calls with a constant name, and the top-level return.
#include "script/ScriptParser.h"
#include "script/SourceStack.h"

#include <Luau/Ast.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Quorvale::Lua {
namespace {

// Exact, case-sensitive names of recognized attributes: script-level ones describe the whole
// script, field ones the local declared below their comment. Any other name is AttributeKindNone
// and is reported as unrecognized.
const std::unordered_map<std::string, AttributeKind> attributeKinds = {
    {"Type", AttributeKindScript},
    {"Namespace", AttributeKindScript},
    {"AddComponentMenu", AttributeKindScript},
    {"DisallowMultipleComponent", AttributeKindScript},
    {"RequireComponent", AttributeKindScript},
    {"DisableThunkConversion", AttributeKindScript},
    {"export", AttributeKindField},
    {"SerializeField", AttributeKindField},
    {"Tooltip", AttributeKindField},
    {"Header", AttributeKindField},
    {"Range", AttributeKindField},
    {"Space", AttributeKindField},
    {"Bind", AttributeKindField},
};

// SplitAttribute resolves names through this table before their kind is looked up, so "export"
// reaches Read as "SerializeField".
const std::unordered_map<std::string, std::string> attributeAliases = {
    {"export", "SerializeField"},
};

// The unsigned char casts keep std::isspace defined for bytes above 127; text made only of white
// space gives "".
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// A string constant's value as the host reads it: up to its first NUL byte.
std::string CText(const Luau::AstArray<char>& value)
{
    // Copies all size bytes, embedded NULs included, then cuts at the first; with no NUL, find
    // returns npos and the whole text is kept.
    std::string text(value.data, value.size);
    return text.substr(0, text.find('\0'));
}

// Collects the module names of require calls anywhere in the tree.
class DependencyVisitor : public Luau::AstVisitor
{
public:
    explicit DependencyVisitor(std::set<std::string>& names)
        : names(names)
    {
    }

    using Luau::AstVisitor::visit;

    // Matches only a global named require with exactly one argument, so require(a, b) and a
    // variable callee add nothing. Returning true lets the walk go on into the arguments and
    // bodies, so nested requires are found too.
    bool visit(Luau::AstExprCall* call) override
    {
        auto* callee = call->func->as<Luau::AstExprGlobal>();
        if (callee == nullptr || std::strcmp(callee->name.value, "require") != 0 || call->args.size != 1)
            return true;
        // The host reads each name as a C string, so a name ends at its first NUL byte.
        if (auto* name = call->args.data[0]->as<Luau::AstExprConstantString>())
            names.insert(CText(name->value));
        return true;
    }

private:
    // Owned by the caller and outliving the visitor; being a set, it keeps each name once, in
    // sorted order.
    std::set<std::string>& names;
};

// One parse: the tree, the result being built and where errors go.
class AttributeReader
{
public:
    // Keeps references only: the tree, the results and the source must outlive the reader.
    AttributeReader(const char* source, Luau::AstStatBlock* root, ParseResults& results, ParseErrorCallback onError)
        : source(source)
        , root(root)
        , results(results)
        , onError(onError)
    {
    }

    // False after an error that voids the whole result.
    bool Read(const Luau::HotComment& comment);

private:
    bool AddFieldAttribute(const Luau::Location& comment, std::unique_ptr<ScriptAttribute> attribute);
    bool SetReferenceType(ScriptField& field, const Luau::AstTypeReference& type, Luau::AstExpr* value);
    bool SetTableType(ScriptField& field, const Luau::AstTypeTable& type, const std::string& attributeName);
    Luau::AstStat* FirstStatementAfter(unsigned int line) const;
    void Report(const std::string& message, unsigned int line, unsigned int column) const
    {
        if (onError != nullptr)
            onError(message.c_str(), int32_t(line), int32_t(column));
    }

    const char* source;
    Luau::AstStatBlock* root;
    ParseResults& results;
    ParseErrorCallback onError;
};

// An unclosed "(" still yields the name, with empty arguments. Script attributes are kept in the
// order of their comments.
bool AttributeReader::Read(const Luau::HotComment& comment)
{
    std::string name;
    std::string arguments;
    SplitAttribute(comment.content, &name, &arguments);
    switch (GetAttributeKind(name.c_str()))
    {
    case AttributeKindScript:
        results.scriptAttributes.push_back(std::make_unique<ScriptAttribute>(std::move(name), std::move(arguments)));
        return true;
    case AttributeKindField:
        return AddFieldAttribute(comment.location, std::make_unique<ScriptAttribute>(std::move(name), std::move(arguments)));
    default:
        // Reported below the comment, where the statement it would describe begins.
        Report(kUnrecognizedAttribute + name, comment.location.end.line + 1, comment.location.begin.column);
        return true;
    }
}

Luau::AstStat* AttributeReader::FirstStatementAfter(unsigned int line) const
{
    for (Luau::AstStat* statement : root->body)
    {
        if (statement->location.begin.line > line)
            return statement;
    }
    return nullptr;
}

bool AttributeReader::AddFieldAttribute(const Luau::Location& comment, std::unique_ptr<ScriptAttribute> attribute)
{
    // Only a single annotated local can be a field; anything else drops the attribute.
    Luau::AstStat* target = FirstStatementAfter(comment.end.line);
    auto* local = target != nullptr ? target->as<Luau::AstStatLocal>() : nullptr;
    // Only the form local x: T or local x: T = value qualifies.
    if (local == nullptr || local->vars.size != 1 || local->values.size > 1)
        return true;
    Luau::AstType* annotation = local->vars.data[0]->annotation;
    if (annotation == nullptr || !(annotation->is<Luau::AstTypeReference>() || annotation->is<Luau::AstTypeTable>()))
        return true;

    std::string name = local->vars.data[0]->name.value;
    // A later attribute on an already known field is added to it without checking its type or
    // value again.
    if (auto existing = results.fieldsByName.find(name); existing != results.fieldsByName.end())
    {
        existing->second->AddAttribute(std::move(attribute));
        return true;
    }

    auto field = std::make_unique<ScriptField>(name);
    Luau::AstExpr* value = local->values.size == 1 ? local->values.data[0] : nullptr;
    // With an initializer the span covers its text; without one, both offsets sit at the end of
    // the local statement, an empty span where a value would go.
    int32_t begin = 0;
    int32_t end = 0;
    if (value != nullptr)
        LocationToOffsets(source, value->location, &begin, &end);
    else if (LocationToOffsets(source, local->location, &begin, &end))
        begin = end;
    field->valueBegin = begin;
    field->valueEnd = end;

    // Table types are checked against the attribute's name because their error message ends with
    // it.
    bool valid = annotation->is<Luau::AstTypeReference>()
                     ? SetReferenceType(*field, *annotation->as<Luau::AstTypeReference>(), value)
                     : SetTableType(*field, *annotation->as<Luau::AstTypeTable>(), attribute->nameText);
    // The new field and its attribute are dropped, and the false return makes ParseScript give no
    // result at all.
    if (!valid)
        return false;
    field->AddAttribute(std::move(attribute));
    results.fieldsByName.emplace(std::move(name), std::move(field));
    return true;
}

// For example, local speed: number = "fast" reports "Assigning string value to type number" at the
// string and fails.
bool AttributeReader::SetReferenceType(ScriptField& field, const Luau::AstTypeReference& type, Luau::AstExpr* value)
{
    std::string typeName = type.name.value;
    field.SetTypeName(typeName);
    if (value == nullptr)
        return true;

    // A constant initial value must be of the annotated type; other expressions are
    // not checked and give no default.
    const char* mismatch = nullptr;
    if (auto* constant = value->as<Luau::AstExprConstantBool>())
    {
        if (typeName == "boolean")
        {
            // A boolean default is a single byte written at the start of defaultValue.
            uint8_t byte = constant->value ? 1 : 0;
            std::memcpy(&field.defaultValue, &byte, 1);
        }
        else
            mismatch = "boolean";
    }
    else if (auto* constant = value->as<Luau::AstExprConstantNumber>())
    {
        if (typeName == "number")
            field.defaultValue.number = constant->value;
        else
            mismatch = "number";
    }
    else if (auto* constant = value->as<Luau::AstExprConstantString>())
    {
        if (typeName == "string")
        {
            field.SetDefaultText(CText(constant->value));
        }
        else
            mismatch = "string";
    }
    else if (value->is<Luau::AstExprConstantNil>())
    {
        // Nil contradicts only the three primitive types; nil given to any other type name passes
        // with no default.
        if (typeName == "number" || typeName == "boolean" || typeName == "string")
            mismatch = "nil";
    }

    if (mismatch == nullptr)
        return true;
    Report(kAssigning + std::string(mismatch) + kValueToType + typeName, value->location.begin.line,
           value->location.begin.column);
    return false;
}

// Accepts only {[number]: T} with T a named type. For example, {[number]: Vector3} sets the type
// "table" and the default text "Vector3", while {x: number} or {[string]: T} is reported and
// fails.
bool AttributeReader::SetTableType(ScriptField& field, const Luau::AstTypeTable& type, const std::string& attributeName)
{
    field.SetTypeName("table");
    const Luau::AstTableIndexer* indexer = type.indexer;
    auto* key = indexer != nullptr ? indexer->indexType->as<Luau::AstTypeReference>() : nullptr;
    auto* element = indexer != nullptr ? indexer->resultType->as<Luau::AstTypeReference>() : nullptr;
    if (type.props.size != 0 || key == nullptr || std::strcmp(key->name.value, "number") != 0 || element == nullptr)
    {
        Report(kOnlyArrayStyleTables + attributeName, type.location.begin.line, type.location.begin.column);
        return false;
    }
    field.SetDefaultText(element->name.value);
    return true;
}

// Moves from position at (line, column) to target within the source; false at its end.
bool Advance(const char* source, size_t& position, unsigned int& line, unsigned int& column, const Luau::Position& target)
{
    // Lines and columns count from 0, and columns count bytes. Position, line and column are
    // carried in and out, so a second call goes on from where the first stopped.
    while (line < target.line)
    {
        if (source[position] == '\0')
            return false;
        if (source[position++] == '\n')
        {
            ++line;
            column = 0;
        }
    }
    for (; column < target.column; ++column)
    {
        if (source[position] == '\0')
            return false;
        ++position;
    }
    return true;
}

} // namespace

// Unknown names, and names that are empty after trimming, give AttributeKindNone.
AttributeKind GetAttributeKind(const char* name)
{
    auto found = attributeKinds.find(name);
    return found != attributeKinds.end() ? found->second : AttributeKindNone;
}

// The alias is looked up before trimming: "export " misses it and is trimmed to "export", whose
// own entry still makes it a field attribute.
std::string ResolveAttributeAlias(const std::string& name)
{
    auto alias = attributeAliases.find(name);
    return Trim(alias != attributeAliases.end() ? alias->second : name);
}

// Quotes toggle with no escapes, so Range(0, "a)b") gives the name "Range" and the arguments 0,
// "a)b". Any text after the closing ")" is ignored.
bool SplitAttribute(const std::string& text, std::string* name, std::string* arguments)
{
    size_t open = text.find('(');
    *name = ResolveAttributeAlias(text.substr(0, open));
    arguments->clear();
    if (open == std::string::npos)
        return true;
    bool quoted = false;
    for (size_t i = open + 1; i < text.size(); ++i)
    {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ')' && !quoted)
        {
            *arguments = Trim(text.substr(open + 1, i - open - 1));
            return true;
        }
    }
    return false;
}

// The end point is reached from the begin point, so begin must not come after end; on failure the
// outputs reached so far stay written.
bool LocationToOffsets(const char* source, const Luau::Location& location, int32_t* begin, int32_t* end)
{
    size_t position = 0;
    unsigned int line = 0;
    unsigned int column = 0;
    if (!Advance(source, position, line, column, location.begin))
        return false;
    *begin = int32_t(position);
    if (!Advance(source, position, line, column, location.end))
        return false;
    *end = int32_t(position);
    return true;
}

ParseResults* ParseScript(const char* source, ParseErrorCallback onError)
{
    if (source == nullptr)
        return nullptr;

    // Text nested deeper than the stack below the call can take is answered as any parse
    // error is, by the parser or the walk below where they reach the stack's limit.
    auto results = std::make_unique<ParseResults>();
    // Set false when an attribute voids the result; the lambda's return then skips the remaining
    // hot comments.
    bool attributesRead = true;
    SourceWalk walk = ParseAndWalkWithinStack(source, [&](const Luau::ParseResult& parsed) {
        for (Luau::AstStat* statement : parsed.root->body)
        {
            int32_t begin = 0;
            int32_t end = 0;
            // Each top-level return overwrites the offset, so the last one in the chunk wins.
            if (statement->is<Luau::AstStatReturn>() && LocationToOffsets(source, statement->location, &begin, &end))
                results->returnOffset = begin;
        }
        DependencyVisitor dependencies(results->dependencyNames);
        parsed.root->visit(&dependencies);
        AttributeReader reader(source, parsed.root, *results, onError);
        for (const Luau::HotComment& comment : parsed.hotcomments)
        {
            if (!reader.Read(comment))
            {
                attributesRead = false;
                return;
            }
        }
    });
    // Parse errors are passed on after the walk, each at its starting position.
    for (const Luau::ParseError& error : walk.errors)
    {
        const Luau::Location& at = error.getLocation();
        if (onError != nullptr)
            onError(error.getMessage().c_str(), int32_t(at.begin.line), int32_t(at.begin.column));
    }
    // Returning null here lets the unique_ptr free the partial results.
    if (!walk.errors.empty() || !attributesRead)
        return nullptr;

    // The caller owns the returned pointer.
    results->Publish();
    return results.release();
}

} // namespace Quorvale::Lua
