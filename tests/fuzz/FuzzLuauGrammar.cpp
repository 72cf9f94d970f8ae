// libFuzzer target: the input's bytes choose Luau text from its grammar (every statement,
// operator and suffix, attributes on functions, interpolation, and every form of type),
// with a nesting budget deep enough to pass any thread's stack: a construct may repeat
// its own nesting thousands of times. Each text is compiled (qv_Lua_Compile) and parsed
// (qv_Lua_Parse) as a host calls them, and read as a stored value, on a thread of 192 KiB;
// each gives its answer or its error, and none crashes.
#include "tests/support/GameHost.h"
#include "tests/support/HostThread.h"

#include "quorvale/script.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Quorvale;

namespace {

// The most levels one text may nest, across all its constructs.
constexpr int kNestingBudget = 20000;
// The most bytes of text.
constexpr size_t kLargestText = 1 << 20;

class Generator
{
public:
    Generator(const uint8_t* data, size_t size)
        : data(data)
        , size(size)
    {
    }

    std::string Chunk()
    {
        Block(0);
        return text;
    }

    // One expression, as a stored value's text is.
    std::string Value()
    {
        Expression(0);
        return text;
    }

private:
    // The next choice among count; 0 once the input is used up, which ends every
    // construct at its simplest.
    int Choose(int count)
    {
        if (at >= size)
            return 0;
        return data[at++] % count;
    }

    // How many times a construct nests itself: mostly a few, sometimes thousands.
    int Repeats()
    {
        int repeats = 1;
        switch (Choose(4))
        {
        case 1:
            repeats = 1 + Choose(16);
            break;
        case 2:
            repeats = 16 * (1 + Choose(256));
            break;
        case 3:
            repeats = 256 * (1 + Choose(64));
            break;
        default:
            break;
        }
        int left = kNestingBudget - nesting;
        return repeats < left ? repeats : (left > 0 ? left : 0);
    }

    bool Full() const { return text.size() > kLargestText || nesting >= kNestingBudget; }

    void Put(const char* piece) { text += piece; }

    void Name()
    {
        static const char* const names[] = {"a", "b", "f", "self", "x", "t", "game", "string"};
        Put(names[Choose(8)]);
    }

    void Block(int depth)
    {
        int statements = 1 + Choose(4);
        for (int i = 0; i < statements && !Full(); ++i)
        {
            Statement(depth);
            Put(Choose(2) == 0 ? "\n" : "; ");
        }
        if (Choose(6) == 0)
        {
            Put("return ");
            ExpressionList(depth);
            Put("\n");
        }
    }

    // A statement; a block statement nests its body as often as it repeats.
    void Statement(int depth)
    {
        if (Full())
        {
            Put("x = 1");
            return;
        }
        static const char* const opens[][2] = {
            {"do ", " end"},
            {"while x do ", " end"},
            {"repeat ", " until x"},
            {"for i = 1, 2 do ", " end"},
            {"for k, v in t do ", " end"},
            {"if x then ", " end"},
            {"if x then elseif y then ", " else end"},
            {"local function f(a, ...) ", " end"},
            {"function t.a:b(c) ", " end"},
            {"@native local function f<T, U...>(a: T): U... ", " end"},
            {"@checked function f() ", " end"},
        };
        int choice = Choose(20);
        if (choice < 11)
        {
            int repeats = Repeats();
            nesting += repeats;
            for (int i = 0; i < repeats; ++i)
                Put(opens[choice][0]);
            Block(depth + 1);
            for (int i = 0; i < repeats; ++i)
                Put(opens[choice][1]);
            nesting -= repeats;
            return;
        }
        switch (choice)
        {
        case 11:
            Put("local a: ");
            Type(depth);
            Put(" = ");
            Expression(depth);
            break;
        case 12:
            Primary(depth);
            Put(" = ");
            Expression(depth);
            break;
        case 13:
        {
            static const char* const compound[] = {" += ", " -= ", " *= ", " /= ", " //= ", " %= ", " ^= ", " ..= "};
            Primary(depth);
            Put(compound[Choose(8)]);
            Expression(depth);
            break;
        }
        case 14:
            Put(Choose(2) == 0 ? "type F<T> = " : "export type F = ");
            Type(depth);
            break;
        case 15:
            Put("type function F(t) return ");
            Expression(depth);
            Put(" end");
            break;
        case 16:
            Put("local a, b = ");
            ExpressionList(depth);
            break;
        case 17:
            Put(Choose(2) == 0 ? "break" : "continue");
            break;
        case 18:
            Put("-- ");
            Put("[[comment]]");
            Put("\n");
            Primary(depth);
            Put("()");
            break;
        default:
            Primary(depth);
            Put("(");
            ExpressionList(depth);
            Put(")");
            break;
        }
    }

    void ExpressionList(int depth)
    {
        int count = 1 + Choose(3);
        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                Put(", ");
            Expression(depth);
        }
    }

    // An expression: operands joined by binary operators, each operand possibly behind
    // unary operators and nested forms repeated.
    void Expression(int depth)
    {
        static const char* const binary[] = {" + ", " - ", " * ", " / ", " // ", " % ", " ^ ", " .. ", " == ",
                                             " ~= ", " < ", " <= ", " > ", " >= ", " and ", " or "};
        Operand(depth);
        int links = Choose(3) == 0 ? Repeats() : Choose(3);
        nesting += links;
        for (int i = 0; i < links && text.size() < kLargestText; ++i)
        {
            Put(binary[Choose(16)]);
            if (Choose(4) == 0)
                Operand(depth + 1);
            else
                Simple();
        }
        nesting -= links;
    }

    void Simple()
    {
        static const char* const simple[] = {"1", "x", "nil", "true", "'s'", "...", "0x10", "a.b", "f()", "#t"};
        Put(simple[Choose(10)]);
    }

    void Operand(int depth)
    {
        if (Full() || depth > 64)
        {
            Simple();
            return;
        }
        static const char* const nested[][2] = {
            {"(", ")"},
            {"-", ""},
            {"not ", ""},
            {"#", ""},
            {"{", "}"},
            {"{a = ", "}"},
            {"{[", "] = 1}"},
            {"f(", ")"},
            {"a:m(1, ", ")"},
            {"a[", "]"},
            {"function() return ", " end"},
            {"@native function(a: number) return ", " end"},
            {"if x then ", " else 1"},
            {"if x then 1 elseif y then 2 else ", ""},
            {"`a{", "}b`"},
            {"x and @native function() end and ", ""},
            {"(1 :: ", ")"},
        };
        int choice = Choose(24);
        if (choice < 17)
        {
            int repeats = Repeats();
            nesting += repeats;
            for (int i = 0; i < repeats; ++i)
                Put(nested[choice][0]);
            if (choice == 16)
            {
                Expression(depth + 1);
                for (int i = 0; i < repeats; ++i)
                {
                    Put(" :: ");
                    Type(depth + 1);
                    Put(")");
                }
            }
            else
            {
                Expression(depth + 1);
                for (int i = 0; i < repeats; ++i)
                    Put(nested[choice][1]);
            }
            nesting -= repeats;
            return;
        }
        if (choice < 22)
        {
            Primary(depth);
            return;
        }
        Simple();
    }

    // A name or bracketed expression, then a chain of suffixes.
    void Primary(int depth)
    {
        Name();
        static const char* const suffixes[] = {".b", ":m()", "()", "[1]", "''", "{}", "<<number>>()", "(x)"};
        int links = Choose(2) == 0 ? Repeats() : Choose(4);
        int suffix = Choose(8);
        nesting += links;
        for (int i = 0; i < links && text.size() < kLargestText; ++i)
        {
            if (Choose(8) == 0 && depth < 64)
            {
                Put("(");
                Expression(depth + 1);
                Put(")");
            }
            else
                Put(suffixes[Choose(3) == 0 ? Choose(8) : suffix]);
        }
        nesting -= links;
    }

    // A type, nesting one of the forms of type as often as it repeats.
    void Type(int depth)
    {
        static const char* const nested[][2] = {
            {"{", "}"},
            {"{a: ", "}"},
            {"{[string]: ", "}"},
            {"{f: (number) -> ", "}"},
            {"(", ") -> number"},
            {"(number) -> ", ""},
            {"<U...>() -> ", ""},
            {"<T>(T) -> ", ""},
            {"T<", ">"},
            {"T<() -> ", ">"},
            {"(number | ", ")"},
            {"(number & ", ")"},
            {"number | (() -> ", ")"},
            {"typeof(", ")"},
            {"(", ")?"},
            {"{read a: ", ", write b: number}"},
        };
        if (Full() || depth > 64)
        {
            Put("number");
            return;
        }
        int choice = Choose(20);
        if (choice < 16)
        {
            int repeats = Repeats();
            nesting += repeats;
            for (int i = 0; i < repeats; ++i)
                Put(nested[choice][0]);
            if (choice == 13)
                Expression(depth + 1);
            else
                Type(depth + 1);
            for (int i = 0; i < repeats; ++i)
                Put(nested[choice][1]);
            nesting -= repeats;
            return;
        }
        static const char* const simple[] = {"number", "string?", "T...", "\"s\"", "...number", "() -> ()",
                                             "number | string | nil", "(number, string) -> ...any"};
        Put(simple[Choose(8)]);
    }

    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int nesting = 0;
    std::string text;
};

void OnError(const char* message, int32_t, int32_t)
{
    (void)std::strlen(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One thread and one game for the whole run: reading a value changes nothing a later
    // read sees.
    static auto* thread = new Test::HostThread(192 * 1024);
    static auto* host = new Test::GameHost();
    std::string text = Generator(data, size).Chunk();
    std::string value = Generator(data, size).Value();
    thread->Run([&] {
        qv_Lua_FreeByteCode(qv_Lua_Compile(text.c_str()));
        qv_Lua_FreeParseResults(qv_Lua_Parse(text.c_str(), OnError));
        lua_State* L = host->State();
        int top = lua_gettop(L);
        host->game->LoadLiteral(L, "=stored", value, true);
        lua_settop(L, top);
    });
    host->host.ClearLog();
    return 0;
}
