// The result of parsing a script for its attributes and dependencies: plain C records
// that the host reads in place, each followed by storage that only the library touches.
// The host frees the whole result with qv_Lua_FreeParseResults.
#pragma once

#include "quorvale/script.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quorvale {

// The records the host reads are the C interface's own; these are their names inside
// the library. Each owner below derives from its record, so a record pointer is the
// owner's address.
using ScriptAttributeRecord = QvScriptAttribute;
using FieldDefaultValue = QvFieldDefaultValue;
using ScriptFieldRecord = QvScriptField;
using ParseResultsRecord = QvParseResults;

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
    std::vector<ScriptAttributeRecord*> attributeList;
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
    std::vector<ScriptFieldRecord*> fieldList;
    std::vector<ScriptAttributeRecord*> attributeList;
    std::vector<const char*> dependencyList;
};

} // namespace Quorvale
