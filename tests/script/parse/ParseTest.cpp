// qv_Lua_Parse as the host calls it: attributes, serialized fields, dependencies and the
// return offset read from script source, and every error with its position.
#include "quorvale/script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One error as the export hands it to the callback. Comparing whole records lets a test match a
// full list of expected errors, positions included.
struct ParseError
{
    std::string message;
    int32_t line;
    // Zero-based byte column where the offending item starts. For example, 22 is the length of
    // "local speed: number = ", so it points at the value, and 12 points at the "--!" after "local
    // x = 1 ".
    int32_t column;

    // The defaulted comparison needs C++20. It compares message, line and column in order, so a
    // wrong position fails the test just as a wrong text does.
    bool operator==(const ParseError&) const = default;
};

// Lets gtest print a mismatched error readably, as "Unrecognized attribute strict" at 1:0, instead
// of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseError& error)
{
    return out << '"' << error.message << "\" at " << error.line << ':' << error.column;
}

// The callback is a plain function pointer with no user data, so errors can only reach the test
// through this global. Each Parsed clears it before its call.
std::vector<ParseError> recordedErrors;

// Building a std::string copies the text, so the recorded message does not depend on how long the
// export keeps its own buffer.
void RecordError(const char* message, int32_t line, int32_t column)
{
    recordedErrors.push_back({message, line, column});
}

// Deleter that hands results back to the export's own free function. unique_ptr never calls it for
// a null pointer, which is what a failed parse gives.
struct FreeResults
{
    void operator()(QvParseResults* results) const { qv_Lua_FreeParseResults(results); }
};

// One call of the export with the errors it reported.
struct Parsed
{
    // The order matters. Clearing first keeps errors from an earlier Parsed out of this one.
    // Copying afterwards freezes this call's errors before a later Parsed clears the global again.
    explicit Parsed(const std::string& source)
    {
        recordedErrors.clear();
        results.reset(qv_Lua_Parse(source.c_str(), RecordError));
        errors = recordedErrors;
    }

    // Linear search with strcmp that returns the first field of that name, or null if there is
    // none. It dereferences results, so it must only be called after the parse is known to have
    // succeeded.
    const QvScriptField* Field(const char* name) const
    {
        for (int32_t i = 0; i < results->fieldCount; ++i)
        {
            if (std::strcmp(results->fields[i]->name, name) == 0)
                return results->fields[i];
        }
        return nullptr;
    }

    // Converts the C array of string pointers into std::string values so a whole list compares in
    // one expectation. Like Field, it requires non-null results.
    std::vector<std::string> Dependencies() const
    {
        return {results->dependencies, results->dependencies + results->dependencyCount};
    }

    // Null when the export rejects the source, as in the field-error and syntax-error tests.
    std::unique_ptr<QvParseResults, FreeResults> results;
    std::vector<ParseError> errors;
};

// Flattens an array of attribute pointers into name/arguments pairs in array order. A test can
// then check both order and content with one equality.
std::vector<std::pair<std::string, std::string>> AttributesOf(QvScriptAttribute* const* list, int32_t count)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    for (int32_t i = 0; i < count; ++i)
        attributes.emplace_back(list[i]->name, list[i]->arguments);
    return attributes;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Byte offset of the first occurrence of text. Each test picks text that appears once, or whose
// first occurrence is the one meant. A missing text becomes npos cast to int32_t, which is -1
// under C++20.
int32_t OffsetOf(const std::string& source, const std::string& text)
{
    return int32_t(source.find(text));
}

} // namespace

// A plain "--" comment is not an attribute. With no return statement, returnOffset stays at -1.
TEST(Parse, PlainSourceGivesEmptyResult)
{
    Parsed parsed("local x = 1\nprint(x)\n-- a plain comment\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());
    EXPECT_EQ(parsed.results->fieldCount, 0);
    EXPECT_EQ(parsed.results->attributeCount, 0);
    EXPECT_EQ(parsed.results->dependencyCount, 0);
    EXPECT_EQ(parsed.results->returnOffset, -1);
}

// "--!export" becomes the field attribute SerializeField. The value "5" begins at 10 + 22 = 32 and
// ends at 33. "return Door" begins at 32 + 2 + 1 + 16 = 51, which is the byte offset of the
// statement's start.
TEST(Parse, ExportFieldWithTypeDefaultOffsetsAndReturn)
{
    std::string source = "--!export\nlocal speed: number = 5\n\nlocal Door = {}\nreturn Door\n";
    Parsed parsed(source);
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());
    ASSERT_EQ(parsed.results->fieldCount, 1);
    const QvScriptField* speed = parsed.results->fields[0];
    EXPECT_STREQ(speed->name, "speed");
    EXPECT_STREQ(speed->typeName, "number");
    EXPECT_EQ(speed->defaultValue.number, 5.0);
    EXPECT_EQ(speed->valueBegin, OffsetOf(source, "5"));
    EXPECT_EQ(speed->valueEnd, OffsetOf(source, "5") + 1);
    EXPECT_EQ(AttributesOf(speed->attributes, speed->attributeCount), (Attributes{{"SerializeField", ""}}));
    EXPECT_EQ(parsed.results->attributeCount, 0);
    EXPECT_EQ(parsed.results->returnOffset, OffsetOf(source, "return Door"));
}

// Arguments are the text between the first "(" and the matching ")" outside quotes, trimmed at
// both ends. Anything after the ")" is ignored, and blanks after "--!" are skipped. An unclosed
// list gives empty arguments and no error.
TEST(Parse, ScriptAttributesKeepQuotedParenthesesAndTrim)
{
    Parsed parsed("--!AddComponentMenu(\"Doors/Open (fast)\")\n"
                  "--!Namespace(  My.Space  ) text after the parenthesis\n"
                  "--!DisallowMultipleComponent\n"
                  "--!  RequireComponent  (\"a)b\" , \"c\")\n"
                  "--!Type(Unclosed\n"
                  "local x = 1\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());
    EXPECT_EQ(AttributesOf(parsed.results->attributes, parsed.results->attributeCount),
              (Attributes{{"AddComponentMenu", "\"Doors/Open (fast)\""},
                          {"Namespace", "My.Space"},
                          {"DisallowMultipleComponent", ""},
                          {"RequireComponent", "\"a)b\" , \"c\""},
                          {"Type", ""}}));
    EXPECT_EQ(parsed.results->fieldCount, 0);
}

// Attributes gather until the next local and attach to it in source order. A repeated local of the
// same name merges into the first field rather than making a second one.
TEST(Parse, FieldAttributesAttachInSourceOrder)
{
    Parsed parsed("--!Tooltip(\"Opens (slowly) the door\")\n"
                  "--!SerializeField\n"
                  "local label: string = \"\"\n"
                  "--!Header(Looks)\n"
                  "local label: string = \"second\"\n"
                  "--!Range(0, 10)\n"
                  "local count: number\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());
    const QvScriptField* label = parsed.Field("label");
    ASSERT_NE(label, nullptr);
    // The second local of the same name only adds its attribute to the first field.
    EXPECT_EQ(AttributesOf(label->attributes, label->attributeCount),
              (Attributes{{"Tooltip", "\"Opens (slowly) the door\""}, {"SerializeField", ""}, {"Header", "Looks"}}));
    EXPECT_EQ(label->defaultValue.text, nullptr); // the empty string is no default
    const QvScriptField* count = parsed.Field("count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(AttributesOf(count->attributes, count->attributeCount), (Attributes{{"Range", "0, 10"}}));
}

// Fields come back sorted by name, compared byte by byte: 'A' (0x41) sorts before 'b' (0x62).
TEST(Parse, FieldDefaultsByType)
{
    std::string source = "--!SerializeField\nlocal zeta: boolean = true\n"
                         "--!SerializeField\nlocal Alpha: string = \"a\\tb\\0c\"\n"
                         "--!SerializeField\nlocal items: {GameObject}\n"
                         "--!SerializeField\nlocal target: GameObject = nil\n"
                         "--!SerializeField\nlocal offset: number = -5\n"
                         "--!SerializeField\nlocal mode: Mode = Mode.Fast\n"
                         "--!SerializeField\nlocal beta: number\n";
    Parsed parsed(source);
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());

    // Ascending byte-wise: capitals before lower case.
    std::vector<std::string> names;
    for (int32_t i = 0; i < parsed.results->fieldCount; ++i)
        names.push_back(parsed.results->fields[i]->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "items", "mode", "offset", "target", "zeta"}));

    const QvScriptField* zeta = parsed.Field("zeta");
    EXPECT_STREQ(zeta->typeName, "boolean");
    EXPECT_EQ(zeta->defaultValue.bits, 1u); // true in the first byte, the rest zero

    const QvScriptField* alpha = parsed.Field("Alpha");
    EXPECT_STREQ(alpha->typeName, "string");
    EXPECT_STREQ(alpha->defaultValue.text, "a\tb"); // escapes resolved, cut at the NUL

    const QvScriptField* items = parsed.Field("items");
    // An array-style table type reports "table" as its type and carries its element type in the
    // text slot of the default.
    EXPECT_STREQ(items->typeName, "table");
    EXPECT_STREQ(items->defaultValue.text, "GameObject");

    // A nil default leaves every bit zero, just like having no default at all.
    EXPECT_EQ(parsed.Field("target")->defaultValue.bits, 0u);

    // A negative number is an expression, not a constant: no default, but the offsets
    // still cover its text.
    const QvScriptField* offset = parsed.Field("offset");
    EXPECT_EQ(offset->defaultValue.bits, 0u);
    EXPECT_EQ(offset->valueBegin, OffsetOf(source, "-5"));
    EXPECT_EQ(offset->valueEnd, OffsetOf(source, "-5") + 2);

    const QvScriptField* mode = parsed.Field("mode");
    EXPECT_STREQ(mode->typeName, "Mode");
    // A member access such as Mode.Fast is not a constant either. Its offsets still span all nine
    // bytes of its text.
    EXPECT_EQ(mode->defaultValue.bits, 0u);
    EXPECT_EQ(mode->valueBegin, OffsetOf(source, "Mode.Fast"));
    EXPECT_EQ(mode->valueEnd, OffsetOf(source, "Mode.Fast") + 9);

    // Without an initial value both offsets sit just past the statement.
    const QvScriptField* beta = parsed.Field("beta");
    int32_t end = OffsetOf(source, "local beta: number") + int32_t(std::strlen("local beta: number"));
    EXPECT_EQ(beta->valueBegin, end);
    EXPECT_EQ(beta->valueEnd, end);
}

// Offsets count bytes, not characters. "é", "ö", "ü" and "ß" each take two bytes in UTF-8, and
// std::string::find counts bytes too, so the expected offsets line up.
TEST(Parse, ValueOffsetsCountBytesAcrossLines)
{
    std::string source = "-- héllo wörld\n"
                         "--!SerializeField\n"
                         "local greeting: string = \"grüße\"\n"
                         "--!SerializeField\n"
                         "local pose: Pose = Pose.new(\n"
                         "    1, 2)\n"
                         "return nil\n";
    Parsed parsed(source);
    ASSERT_NE(parsed.results, nullptr);
    const QvScriptField* greeting = parsed.Field("greeting");
    EXPECT_EQ(greeting->valueBegin, OffsetOf(source, "\"grüße\""));
    EXPECT_EQ(greeting->valueEnd, OffsetOf(source, "\"grüße\"") + int32_t(std::strlen("\"grüße\"")));
    EXPECT_STREQ(greeting->defaultValue.text, "grüße");
    const QvScriptField* pose = parsed.Field("pose");
    EXPECT_EQ(pose->valueBegin, OffsetOf(source, "Pose.new("));
    // A value that spans lines ends just past its closing parenthesis on the following line.
    EXPECT_EQ(pose->valueEnd, OffsetOf(source, "2)") + 2);
    EXPECT_EQ(parsed.results->returnOffset, OffsetOf(source, "return nil"));
}

// Only a single, typed, non-optional local declaration takes a field attribute. Multiple names, no
// type, "number?", extra values, globals and functions all drop the attribute silently. So does an
// attribute with nothing after it, and none of these report an error.
TEST(Parse, FieldAttributesOnOtherStatementsAreDropped)
{
    Parsed parsed("--!SerializeField\nlocal a: number, b: number = 1, 2\n"
                  "--!SerializeField\nlocal untyped = 3\n"
                  "--!SerializeField\nlocal optional: number? = 4\n"
                  "--!SerializeField\nlocal two: number = 1, 2\n"
                  "--!SerializeField\nglobalValue = 5\n"
                  "--!SerializeField\nlocal function f() end\n"
                  "--!Tooltip(nothing follows)\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());
    EXPECT_EQ(parsed.results->fieldCount, 0);
    EXPECT_EQ(parsed.results->attributeCount, 0);
}

// Only the exact text "export" right after "--!" is an alias. "--! export" keeps the literal name,
// while "export(x)" is aliased and keeps its arguments.
TEST(Parse, ExportWithBlankIsNotAliased)
{
    Parsed parsed("--! export\nlocal speed: number = 1\n--!export(x)\nlocal size: number = 2\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_TRUE(parsed.errors.empty());
    const QvScriptField* speed = parsed.Field("speed");
    EXPECT_EQ(AttributesOf(speed->attributes, speed->attributeCount), (Attributes{{"export", ""}}));
    const QvScriptField* size = parsed.Field("size");
    EXPECT_EQ(AttributesOf(size->attributes, size->attributeCount), (Attributes{{"SerializeField", "x"}}));
}

// Only a direct call of require with exactly one string literal counts. The call form require
// "Zeta" and the inner literal of a nested call both count. Variables, local aliases, extra
// arguments, parenthesised literals and field calls do not. Duplicates appear once, and 'Z' (0x5A)
// sorts before 'a' (0x61).
TEST(Parse, DependenciesAreSortedAndUnique)
{
    Parsed parsed("local b = require(\"b\")\n"
                  "local again = require(\"b\")\n"
                  "local function load() return require \"Zeta\" end\n"
                  "local nested = { inner = function() return require(require(\"a\")) end }\n"
                  "local name = \"hidden\"\n"
                  "local viaVariable = require(name)\n"
                  "local r = require\n"
                  "local viaLocal = r(\"local\")\n"
                  "local twoArguments = require(\"two\", 1)\n"
                  "local grouped = require((\"grouped\"))\n"
                  "local field = game.require(\"field\")\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_EQ(parsed.Dependencies(), (std::vector<std::string>{"Zeta", "a", "b"}));
}

// Each mismatch is fatal and reported once, at the value's column. Type names are case-sensitive:
// "Number" is not number. A string cannot initialise a host type such as GameObject. For a keyed
// table, the column points at the brace that is not array-style.
TEST(Parse, FieldErrorsVoidTheResult)
{
    struct Case
    {
        const char* declaration; // follows "--!SerializeField\n" on line 1
        ParseError error;
    };
    const Case cases[] = {
        {"local speed: number = \"fast\"", {"Assigning string value to type number", 1, 22}},
        {"local open: boolean = 1", {"Assigning number value to type boolean", 1, 22}},
        {"local label: string = true", {"Assigning boolean value to type string", 1, 22}},
        {"local speed: number = nil", {"Assigning nil value to type number", 1, 22}},
        {"local open: boolean = nil", {"Assigning nil value to type boolean", 1, 22}},
        {"local label: string = nil", {"Assigning nil value to type string", 1, 22}},
        {"local speed: Number = 5", {"Assigning number value to type Number", 1, 22}},
        {"local target: GameObject = \"x\"", {"Assigning string value to type GameObject", 1, 27}},
        {"local map: {[string]: number}", {"Only array-style tables can be given attribute SerializeField", 1, 11}},
        {"local shape: {x: number}", {"Only array-style tables can be given attribute SerializeField", 1, 13}},
        {"local list: {[number]: {number}}", {"Only array-style tables can be given attribute SerializeField", 1, 12}},
    };
    for (const Case& c : cases)
    {
        // The fatal error stops the walk: the attribute after it is never looked at.
        Parsed parsed(std::string("--!SerializeField\n") + c.declaration + "\n--!Unknown\nlocal y = 1\n");
        EXPECT_EQ(parsed.results, nullptr) << c.declaration;
        EXPECT_EQ(parsed.errors, (std::vector<ParseError>{c.error})) << c.declaration;
    }

    // The alias reaches the same check, because it turns into SerializeField before fields are
    // validated.
    Parsed aliased("--!export\nlocal map: {[string]: number}\n");
    EXPECT_EQ(aliased.results, nullptr);
    EXPECT_EQ(aliased.errors,
              (std::vector<ParseError>{{"Only array-style tables can be given attribute SerializeField", 1, 11}}));
}

// Unknown attributes are reported with their position and skipped. They are found after code on
// the same line and after indentation. The whole text is taken as the name, as in "optimize 2",
// and a bare "--!" gives an empty name. The result survives, with its field and script attribute.
TEST(Parse, UnrecognizedAttributesAreReportedAndParsingGoesOn)
{
    Parsed parsed("--!strict\n"
                  "--!AddComponentMenu(Doors)\n"
                  "local x = 1 --!Bogus(1)\n"
                  "    --!optimize 2\n"
                  "--!\n"
                  "--!SerializeField\n"
                  "local speed: number = 3\n");
    ASSERT_NE(parsed.results, nullptr);
    EXPECT_EQ(parsed.errors, (std::vector<ParseError>{{"Unrecognized attribute strict", 1, 0},
                                                      {"Unrecognized attribute Bogus", 3, 12},
                                                      {"Unrecognized attribute optimize 2", 4, 4},
                                                      {"Unrecognized attribute ", 5, 0}}));
    EXPECT_EQ(AttributesOf(parsed.results->attributes, parsed.results->attributeCount),
              (Attributes{{"AddComponentMenu", "Doors"}}));
    EXPECT_EQ(parsed.results->fieldCount, 1);
}

// Every syntax error is reported and no result is made. The first error falls on the line after
// the dangling "local x =".
TEST(Parse, SyntaxErrorsAreAllReportedAndVoidTheResult)
{
    Parsed parsed("--!Bogus\nlocal x = \nlocal y = require(\"a\")\nif then end\n");
    EXPECT_EQ(parsed.results, nullptr);
    ASSERT_GE(parsed.errors.size(), 2u);
    EXPECT_EQ(parsed.errors[0].line, 2);
    for (const ParseError& error : parsed.errors)
    {
        EXPECT_FALSE(error.message.empty());
        // Attributes are not looked at when the source does not parse.
        EXPECT_EQ(error.message.find("Unrecognized attribute"), std::string::npos);
    }
}

// Freeing null and parsing null are both accepted. An unknown attribute on its own does not void a
// result: 10 is the length of "--!strict\n", where the return begins.
TEST(Parse, NullArgumentsAreHandled)
{
    qv_Lua_FreeParseResults(nullptr);
    EXPECT_EQ(qv_Lua_Parse(nullptr, RecordError), nullptr);
    // Without a callback the errors go nowhere; the results are the same.
    EXPECT_EQ(qv_Lua_Parse("local = 1", nullptr), nullptr);
    QvParseResults* results = qv_Lua_Parse("--!strict\nreturn 1", nullptr);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->returnOffset, 10);
    qv_Lua_FreeParseResults(results);
}

// What a C host declares and reads: the records at the addresses it is given.
TEST(Parse, HostReadsRecordsInPlace)
{
    // These structs mirror what a C host would declare. The memcpy calls below read raw bytes at
    // the addresses given, so a change in field order, type or padding in the export's records
    // fails here even when the names still match.
    struct HostAttribute
    {
        const char* name;
        const char* arguments;
    };
    struct HostField
    {
        const char* name;
        const char* typeName;
        int32_t valueBegin;
        int32_t valueEnd;
        int32_t attributeCount;
        HostAttribute** attributes;
        // Read as a double because the field's type is number. The same bytes serve as text, bits
        // or number depending on the type.
        double defaultValue;
    };
    struct HostResults
    {
        HostField** fields;
        int32_t fieldCount;
        HostAttribute** attributes;
        int32_t attributeCount;
        const char** dependencies;
        int32_t dependencyCount;
        int32_t returnOffset;
    };

    std::string source = "--!Type(Door)\n--!export\nlocal speed: number = 2.5\nlocal m = require(\"m\")\nreturn m\n";
    QvParseResults* results = qv_Lua_Parse(source.c_str(), nullptr);
    ASSERT_NE(results, nullptr);
    HostResults host;
    // Copies only sizeof(HostResults) bytes from the start of the record. The host layout
    // therefore has to match the leading part of the export's record exactly.
    std::memcpy(&host, results, sizeof(host));
    EXPECT_EQ(host.fieldCount, 1);
    EXPECT_EQ(host.attributeCount, 1);
    EXPECT_EQ(host.dependencyCount, 1);
    EXPECT_EQ(host.returnOffset, OffsetOf(source, "return m"));
    EXPECT_STREQ(host.dependencies[0], "m");

    HostAttribute scriptAttribute;
    std::memcpy(&scriptAttribute, host.attributes[0], sizeof(scriptAttribute));
    EXPECT_STREQ(scriptAttribute.name, "Type");
    EXPECT_STREQ(scriptAttribute.arguments, "Door");

    HostField field;
    std::memcpy(&field, host.fields[0], sizeof(field));
    EXPECT_STREQ(field.name, "speed");
    EXPECT_STREQ(field.typeName, "number");
    EXPECT_EQ(field.valueBegin, OffsetOf(source, "2.5"));
    EXPECT_EQ(field.valueEnd, OffsetOf(source, "2.5") + 3);
    EXPECT_EQ(field.defaultValue, 2.5);
    ASSERT_EQ(field.attributeCount, 1);
    HostAttribute fieldAttribute;
    std::memcpy(&fieldAttribute, field.attributes[0], sizeof(fieldAttribute));
    EXPECT_STREQ(fieldAttribute.name, "SerializeField");
    EXPECT_STREQ(fieldAttribute.arguments, "");
    qv_Lua_FreeParseResults(results);
}
