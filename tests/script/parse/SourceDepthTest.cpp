// Text of every shape Luau's parser and compiler recurse on, at rising depth, through
// qv_Lua_Compile and qv_Lua_Parse as a host calls them on threads from 256 KiB to 8 MiB:
// each compiles or parses, or gives the compile or parse error, and never crashes. Each
// probe runs in a child process, so that a crash is seen as one. Beside the exports, the
// same text goes to Luau alone (its parser, and its compiler or a walk of the tree, with
// no bound of ours) to find where it first fails there, by a crash or by its own limit:
// ours refuses no earlier than half that depth, and what compiles on the smallest thread
// compiles on the largest. QV_SOURCE_DEPTH_TABLE=1 prints the table.
#include "quorvale/script.h"
#include "tests/support/HostThread.h"

#include <Luau/Ast.h>
#include <Luau/Parser.h>
#include <luacode.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Quorvale::Test::HostThread;

namespace {

constexpr size_t kKiB = size_t(1) << 10;
constexpr size_t kMiB = size_t(1) << 20;

std::string Repeated(const std::string& text, int count)
{
    std::string result;
    result.reserve(text.size() * size_t(count));
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

struct Shape
{
    const char* name;
    std::function<std::string(int)> text;
};

// Every shape at depth n: n levels of what the shape nests.
std::vector<Shape> Shapes()
{
    auto around = [](std::string head, std::string before, std::string inner, std::string after) {
        return [=](int n) { return head + Repeated(before, n) + inner + Repeated(after, n); };
    };
    auto chain = [](std::string head, std::string link, std::string tail = "") {
        return [=](int n) { return head + Repeated(link, n) + tail; };
    };
    return {
        {"parentheses", around("return ", "(", "1", ")")},
        {"unary minus", chain("return ", "- ", "1")},
        {"not", chain("return ", "not ", "x")},
        {"length", chain("return ", "#", "x")},
        {"addition", chain("return 1", " + 1")},
        {"multiplication", chain("return 1", " * 1")},
        {"concatenation", chain("return 1", " .. 1")},
        {"power", chain("return 1", " ^ 1")},
        {"comparison", chain("return 1", " == 1")},
        {"and", chain("return 1", " and 1")},
        {"or", chain("return 1", " or 1")},
        {"plus and times", chain("return 1", " + 1 * 1")},
        {"every precedence", chain("return 1", " or 1 and 1 == 1 .. 1 + 1 * 1 ^ 1")},
        {"power of negations", chain("return 1", " ^ -1")},
        {"tables", around("return ", "{", "", "}")},
        {"tables with keys", around("return ", "{a = ", "1", "}")},
        {"tables as keys", around("return ", "{[", "1", "] = 1}")},
        {"tables of functions", around("return ", "{function() return ", "1", " end}")},
        {"function arguments", around("return ", "f(", "1", ")")},
        {"method arguments", around("return ", "a:m(", "1", ")")},
        {"indexes in indexes", around("return ", "a[", "1", "]")},
        {"nested functions", around("return ", "function() return ", "1", " end")},
        {"local functions", around("", "local function f() ", "", " end")},
        {"local functions with attributes and generics", around("", "@native local function f<T>(a: T): T ", "", " end")},
        {"if expressions in then", around("return ", "if x then ", "1", " else 1")},
        {"if expressions in else", chain("return ", "if x then 1 else ", "1")},
        {"elseif expressions", chain("return if x then 1", " elseif x then 1", " else 1")},
        {"if statements", around("", "if x then ", "", " end")},
        {"elseif statements", chain("if x then", " elseif x then", " end")},
        {"string interpolation", around("return ", "`{", "1", "}`")},
        {"field chains", chain("return a", ".b")},
        {"method chains", chain("return a", ":m()")},
        {"call chains", chain("return f", "()")},
        {"index chains", chain("return a", "[1]")},
        {"string-call chains", chain("return f", "''")},
        {"table-call chains", chain("return f", "{}")},
        {"type-instantiation chains", chain("return f", "<<number>>()")},
        {"assigned index chains", chain("a", "[1]", " = 1")},
        {"chains in first arguments of chains",
         [](int n) { return "local x = " + Repeated("f(", n) + "1" + Repeated(")" + Repeated("()", 100), n); }},
        {"chains in last arguments of chains",
         [](int n) { return "local x = " + Repeated("f" + Repeated("()", 20) + "(", n) + "1" + Repeated(")", n); }},
        {"do blocks", around("", "do ", "", " end")},
        {"while loops", around("", "while x do ", "", " end")},
        {"for loops", around("", "for i = 1, 2 do ", "", " end")},
        {"for-in loops", around("", "for k in x do ", "", " end")},
        {"repeat loops", around("", "repeat ", "", " until x")},
        {"table types", around("local x: ", "{a: ", "number", "}")},
        {"function types", around("local x: ", "(", "number", ") -> number")},
        {"function type chains", chain("local x: ", "(number) -> ", "number")},
        {"generic types", around("local x: ", "T<", "number", ">")},
        {"union types", chain("local x: number", " | number?")},
        {"optional types", chain("local x: number", "?")},
        {"typeof types", around("local x: ", "typeof(", "1", ")")},
    };
}

enum Outcome : int
{
    Done = 0,     // compiled or parsed
    LuauError,    // Luau's own error: a syntax error or one of its limits
    Refused,      // our bound
    Crashed,
};

const char* const kOutcomeNames[] = {"ok", "Luau's error", "refused", "CRASH"};

constexpr const char* kBound = "C stack overflow: the code nests deeper than the ";

Outcome Compile(const std::string& text)
{
    QvByteCode* code = qv_Lua_Compile(text.c_str());
    if (code == nullptr)
        return Crashed;
    const char* data = static_cast<const char*>(code->data);
    Outcome outcome = Done;
    if (code->size > 0 && data[0] == 0)
        outcome = std::string(data + 1, size_t(code->size) - 1).find(kBound) != std::string::npos ? Refused : LuauError;
    qv_Lua_FreeByteCode(code);
    return outcome;
}

std::vector<std::string> parseErrors;

void CollectParseError(const char* message, int32_t line, int32_t column)
{
    parseErrors.push_back(std::string(message) + " " + std::to_string(line) + ":" + std::to_string(column));
}

Outcome Parse(const std::string& text)
{
    parseErrors.clear();
    QvParseResults* results = qv_Lua_Parse(text.c_str(), CollectParseError);
    qv_Lua_FreeParseResults(results);
    if (results != nullptr)
        return Done;
    for (const std::string& error : parseErrors)
        if (error.rfind(kBound, 0) == 0)
            return Refused;
    return LuauError;
}

// Luau alone: its compiler (which parses first), or its parser and a walk of the tree
// such as the parse export makes.
Outcome LuauCompile(const std::string& text)
{
    size_t size = 0;
    char* bytes = luau_compile(text.data(), text.size(), nullptr, &size);
    Outcome outcome = size > 0 && bytes[0] == 0 ? LuauError : Done;
    std::free(bytes);
    return outcome;
}

struct Walk : Luau::AstVisitor
{
    bool visit(Luau::AstNode*) override { return true; }
};

Outcome LuauParse(const std::string& text)
{
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::ParseResult parsed = Luau::Parser::parse(text.data(), text.size(), names, allocator);
    if (!parsed.errors.empty())
        return LuauError;
    Walk walk;
    parsed.root->visit(&walk);
    return Done;
}

constexpr int kExitBase = 40;

void ExitAsCrashed(int)
{
    std::_Exit(kExitBase + Crashed);
}

// A stack overflow ends the child at once: a sanitizer's report of it, symbolised frame by
// frame through thousands of recursions, would cost a second or more for each of the many
// crashes Luau alone is probed into. Other errors a sanitizer catches are still reported.
void ExitAtOnceOnAFault()
{
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = ExitAsCrashed;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// Runs how on text in a child process, on a thread of stackSize bytes.
Outcome Probe(Outcome (*how)(const std::string&), const std::string& text, size_t stackSize)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
    {
        ExitAtOnceOnAFault();
        Outcome outcome = Crashed;
        {
            HostThread thread(stackSize);
            thread.Run([&] { outcome = how(text); });
        }
        // Apart from the codes a sanitizer exits with when it catches the crash.
        std::_Exit(kExitBase + outcome);
    }
    int status = 0;
    waitpid(child, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) - kExitBase : -1;
    return code >= Done && code < Crashed ? Outcome(code) : Crashed;
}

constexpr int kMaxDepth = 4096;

// The first depth from 1 to kMaxDepth where how does not succeed, kMaxDepth + 1 where it
// always does; what it gives there in outcome. Every probe of ours is checked not to crash.
int FirstFailure(Outcome (*how)(const std::string&), const Shape& shape, size_t stackSize, bool ours,
                 Outcome& outcome)
{
    int low = 1;
    int high = kMaxDepth + 1;
    outcome = Done;
    while (low < high)
    {
        int middle = low + (high - low) / 2;
        Outcome at = Probe(how, shape.text(middle), stackSize);
        if (ours)
        {
            EXPECT_NE(at, Crashed) << "at depth " << middle;
        }
        if (at == Done)
            low = middle + 1;
        else
        {
            high = middle;
            outcome = at;
        }
    }
    return low;
}

struct Way
{
    const char* name;
    Outcome (*ours)(const std::string&);
    Outcome (*luau)(const std::string&);
};

void CheckEveryShape(const Way& way)
{
    const size_t stacks[] = {256 * kKiB, 512 * kKiB, 1 * kMiB, 8 * kMiB};
    bool print = std::getenv("QV_SOURCE_DEPTH_TABLE") != nullptr;
    for (const Shape& shape : Shapes())
    {
        SCOPED_TRACE(shape.name);
        int smallestFirst = 0;
        for (size_t stack : stacks)
        {
            SCOPED_TRACE(std::to_string(stack / kKiB) + " KiB");
            Outcome luauOutcome;
            Outcome oursOutcome;
            int luau = FirstFailure(way.luau, shape, stack, false, luauOutcome);
            int ours = FirstFailure(way.ours, shape, stack, true, oursOutcome);
            if (print)
                std::printf("%s | %s | %zu KiB | Luau alone: %d (%s) | ours: %d (%s)\n", way.name, shape.name,
                            stack / kKiB, luau, kOutcomeNames[luauOutcome], ours, kOutcomeNames[oursOutcome]);
            // Past where ours first fails, and past where Luau alone does, still no crash.
            for (int depth : {ours + 1, 2 * ours, luau, luau + 1, 2 * luau, 4 * luau})
                if (depth <= 4 * kMaxDepth)
                {
                    EXPECT_NE(Probe(way.ours, shape.text(depth), stack), Crashed) << "at depth " << depth;
                }
            // Refused no earlier than half the depth Luau alone first fails at, unless its
            // own error comes first.
            // One exception, on the safe side: the parse export's walk of a chain takes a
            // tenth of what a suffix is weighed at, which a method call's argument list needs.
            bool chainsInChains = std::string(shape.name) == "chains in first arguments of chains";
            if (oursOutcome == Refused && !(way.ours == Parse && chainsInChains))
            {
                EXPECT_GE(2 * ours, luau) << "Luau alone first fails at " << luau << " (" << kOutcomeNames[luauOutcome]
                                          << "), ours refuses at " << ours;
            }
            if (stack == stacks[0])
                smallestFirst = ours;
            else
            {
                EXPECT_GE(ours, smallestFirst) << "what compiles on the smallest thread fails here";
            }
        }
    }
}

} // namespace

TEST(SourceDepth, EveryShapeCompilesOrGivesItsCompileErrorOnEveryStack)
{
    CheckEveryShape({"compile", Compile, LuauCompile});
}

TEST(SourceDepth, EveryShapeParsesOrGivesItsParseErrorOnEveryStack)
{
    CheckEveryShape({"parse", Parse, LuauParse});
}

// A long script of ordinary statements, with the call, index and method chains real
// scripts write, weighs what its deepest statement does, not its length: a megabyte of it
// compiles and parses on the smallest thread.
TEST(SourceDepth, AMegabyteOfOrdinaryStatementsCompilesAndParsesOnTheSmallestThread)
{
    std::string text = "local t = {a = {b = {c = function(...) return ... end}}}\n"
                       "function t:m(x) return self.a.b.c(x) end\n";
    for (int i = 0; text.size() < kMiB; ++i)
    {
        std::string n = std::to_string(i);
        text += "do local v = t.a.b.c(t:m(" + n + "), t.a[\"b\"].c(" + n + ") + 1, {x = " + n + ", y = {" + n + "}})\n";
        text += "if v then t.a.b.c(string.format('%d', " + n + "):upper():lower()) end end\n";
    }
    for (Outcome (*how)(const std::string&) : {Compile, Parse})
        EXPECT_EQ(Probe(how, text, 256 * kKiB), Done);
}
