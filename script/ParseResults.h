// The result of parsing a script for its attributes and dependencies: plain C records
// that the host reads in place, each followed by storage that only the library touches.
// The host frees the whole result with qv_Lua_FreeParseResults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quorvale {

struct ScriptAttribute;
struct ScriptField;

// What the host reads of one attribute.
struct ScriptAttributeRecord
{
    const char* name;      // after alias resolution and trimming
    const char* arguments; // the text between the parentheses, trimmed; "" when none
};

// The initial value of a field, by the field's type: a bool in the first byte, a double,
// a string's text (null when empty) or an array's element type name; all zero otherwise.
union FieldDefaultValue
{
    uint64_t bits;
    bool boolean;
    double number;
    const char* text;
};

// What the host reads of one serialized field.
struct ScriptFieldRecord
{
    const char* name;
    const char* typeName; // "table" for an array-style table type
    int32_t valueBegin;   // byte offsets of the initial value; both just past the
    int32_t valueEnd;     // statement when there is none
    int32_t attributeCount;
    ScriptAttribute** attributes; // in source order
    FieldDefaultValue defaultValue;
};

// What the host reads of the whole result.
struct ParseResultsRecord
{
    ScriptField** fields; // ascending byte-wise order of their names
    int32_t fieldCount;
    ScriptAttribute** attributes; // script-level, in source order
    int32_t attributeCount;
    const char** dependencies; // each once, ascending byte-wise order
    int32_t dependencyCount;
    int32_t returnOffset; // where the top-level return begins; -1 when there is none
};

// The layout the host was built against (natural alignment, 64-bit pointers).
static_assert(sizeof(void*) == 8, "the host reads these records as a 64-bit process");
static_assert(sizeof(ScriptAttributeRecord) == 16);
static_assert(offsetof(ScriptAttributeRecord, name) == 0);
static_assert(offsetof(ScriptAttributeRecord, arguments) == 8);
static_assert(sizeof(FieldDefaultValue) == 8);
static_assert(sizeof(ScriptFieldRecord) == 48);
static_assert(offsetof(ScriptFieldRecord, name) == 0);
static_assert(offsetof(ScriptFieldRecord, typeName) == 8);
static_assert(offsetof(ScriptFieldRecord, valueBegin) == 16);
static_assert(offsetof(ScriptFieldRecord, valueEnd) == 20);
static_assert(offsetof(ScriptFieldRecord, attributeCount) == 24);
static_assert(offsetof(ScriptFieldRecord, attributes) == 32);
static_assert(offsetof(ScriptFieldRecord, defaultValue) == 40);
static_assert(sizeof(ParseResultsRecord) == 48);
static_assert(offsetof(ParseResultsRecord, fields) == 0);
static_assert(offsetof(ParseResultsRecord, fieldCount) == 8);
static_assert(offsetof(ParseResultsRecord, attributes) == 16);
static_assert(offsetof(ParseResultsRecord, attributeCount) == 24);
static_assert(offsetof(ParseResultsRecord, dependencies) == 32);
static_assert(offsetof(ParseResultsRecord, dependencyCount) == 40);
static_assert(offsetof(ParseResultsRecord, returnOffset) == 44);

// The record first (a single non-virtual base sits at offset 0), its texts after it.
struct ScriptAttribute : ScriptAttributeRecord
{
    ScriptAttribute(std::string attributeName, std::string attributeArguments);
    ScriptAttribute(const ScriptAttribute&) = delete;
    ScriptAttribute& operator=(const ScriptAttribute&) = delete;

    std::string nameText;
    std::string argumentsText;
};

struct ScriptField : ScriptFieldRecord
{
    explicit ScriptField(std::string fieldName);
    ScriptField(const ScriptField&) = delete;
    ScriptField& operator=(const ScriptField&) = delete;

    void SetTypeName(std::string type);
    // Keeps the text and points defaultValue at it; an empty text leaves it null.
    void SetDefaultText(std::string text);
    void AddAttribute(std::unique_ptr<ScriptAttribute> attribute);

    std::string nameText;
    std::string typeNameText;
    std::string defaultText;
    std::vector<std::unique_ptr<ScriptAttribute>> ownedAttributes;
    std::vector<ScriptAttribute*> attributeList;
};

struct ParseResults : ParseResultsRecord
{
    ParseResults();
    ParseResults(const ParseResults&) = delete;
    ParseResults& operator=(const ParseResults&) = delete;

    // Points the host-readable arrays and counts at the owned containers; called once
    // everything has been added.
    void Publish();

    std::vector<std::unique_ptr<ScriptAttribute>> scriptAttributes;
    std::map<std::string, std::unique_ptr<ScriptField>> fieldsByName;
    std::set<std::string> dependencyNames;
    std::vector<ScriptField*> fieldList;
    std::vector<ScriptAttribute*> attributeList;
    std::vector<const char*> dependencyList;
};

} // namespace Quorvale
