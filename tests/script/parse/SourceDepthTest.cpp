// Text of every shape Luau's parser and compiler recurse on, at fixed depths, through
// qv_Lua_Compile, qv_Lua_Parse and the literal reader as a host calls them on threads from
// 256 KiB to 8 MiB: each compiles, parses or reads, or gives its error, and never crashes.
//
// The depths come from Luau alone (its parser, and its compiler or a walk of the tree,
// with its stack checks off), measured once per shape on a large thread, without a search:
// the stack it takes at two depths gives what a level takes and what its first levels
// take, and so the depth at which it would run off each thread; where Luau's parser stops
// at its own recursion limit first, the column of its error gives that depth. Ours runs
// just under Luau's own limit, at half the depth at which Luau alone runs off the thread
// (where it must not refuse: Luau's own error may come first), and at 1, 2 and 4 times
// that depth. On the smallest thread the stack below Luau's limit is painted, so that
// each probe also shows how far past the limit what runs after the last check reaches:
// that must stay within the room kept there (kSourceStackReserve).
// QV_SOURCE_DEPTH_TABLE=1 prints the table.
#include "quorvale/script.h"
#include "script/LiteralEvaluator.h"
#include "script/NativeStack.h"
#include "tests/support/HostThread.h"

#include <Luau/Ast.h>
#include <Luau/NativeStack.h>
#include <Luau/Parser.h>
#include <luacode.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

std::string Repeated(const std::string& text, size_t count)
{
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// n levels: head, then before n times, inner, after n times, and tail. The levels on one
// line, so that the column of an error tells the level it is in.
struct Shape
{
    const char* name;
    std::string head;
    std::string before;
    std::string inner;
    std::string after;
    std::string tail = "";

    std::string Text(size_t n) const { return head + Repeated(before, n) + inner + Repeated(after, n) + tail; }
    size_t Size(size_t n) const
    {
        return head.size() + n * (before.size() + after.size()) + inner.size() + tail.size();
    }
    // The column at which the levels begin.
    size_t LevelsColumn() const { return head.size() - (head.rfind('\n') + 1); }
};

// A function the compiler inlines where it is called with a constant, whose condition
// then folds to false: only the else branch is compiled, and the then branch, which nests,
// is walked to see whether it always ends the function.
const char* const kInlinedDeadBranchHead = "--!optimize 2\nlocal function f(x) if x and false then ";
const char* const kInlinedDeadBranchTail = " else return end end\nf(1)";

std::vector<Shape> Shapes()
{
    const std::string hundredCalls = Repeated("()", 100);
    const std::string twentyCalls = Repeated("()", 20);
    return {
        {"parentheses", "return ", "(", "1", ")"},
        {"unary minus", "return ", "- ", "1", ""},
        {"not", "return ", "not ", "x", ""},
        {"length", "return ", "#", "x", ""},
        {"addition", "return 1", " + 1", "", ""},
        {"concatenation", "return 1", " .. 1", "", ""},
        {"power", "return 1", " ^ 1", "", ""},
        {"and", "return 1", " and 1", "", ""},
        {"every precedence", "return 1", " or 1 and 1 == 1 .. 1 + 1 * 1 ^ 1", "", ""},
        {"power of negations", "return 1", " ^ -1", "", ""},
        {"operands that are not constants", "return a", " + b * c", "", ""},
        {"comparisons in conditions", "return a < b", " and a < b", "", ""},
        {"comparisons in lists", "return {", "a < b, ", "1", "}"},
        {"attributes in operator chains", "return x", " and @native function() end", "", ""},
        {"attributes in nested operator chains", "return ", "x and @native function() return ", "1", " end"},
        {"tables", "return ", "{", "", "}"},
        {"tables with keys", "return ", "{a = ", "1", "}"},
        {"tables as keys", "return ", "{[", "1", "] = 1}"},
        {"tables of functions", "return ", "{function() return ", "1", " end}"},
        {"function arguments", "return ", "f(", "1", ")"},
        {"method arguments", "return ", "a:m(", "1", ")"},
        {"indexes in indexes", "return ", "a[", "1", "]"},
        {"nested functions", "return ", "function() return ", "1", " end"},
        {"local functions", "", "local function f() ", "", " end"},
        {"local functions with attributes and generics", "", "@native local function f<T>(a: T): T ", "", " end"},
        {"if expressions in then", "return ", "if x then ", "1", " else 1"},
        {"if expressions in else", "return ", "if x then 1 else ", "1", ""},
        {"elseif expressions", "return if x then 1", " elseif x then 1", " else 1", ""},
        {"if statements", "", "if x then ", "", " end"},
        {"elseif statements", "if x then", " elseif x then", " end", ""},
        {"string interpolation", "return ", "`{", "1", "}`"},
        {"field chains", "return a", ".b", "", ""},
        {"method chains", "return a", ":m()", "", ""},
        {"call chains", "return f", "()", "", ""},
        {"index chains", "return a", "[1]", "", ""},
        {"string-call chains", "return f", "''", "", ""},
        {"table-call chains", "return f", "{}", "", ""},
        {"type-instantiation chains", "return f", "<<number>>()", "", ""},
        {"assigned index chains", "a", "[1]", " = 1", ""},
        {"compound assignments to nested targets", "", "a[", "1", "] += 1"},
        {"chains in first arguments of chains", "local x = ", "f(", "1", ")" + hundredCalls},
        {"chains in last arguments of chains", "local x = ", "f" + twentyCalls + "(", "1", ")"},
        {"do blocks", "", "do ", "", " end"},
        {"while loops", "", "while x do ", "", " end"},
        {"for loops", "", "for i = 1, 2 do ", "", " end"},
        {"repeat loops", "", "repeat ", "", " until x"},
        {"blocks in an inlined function's dead branch", kInlinedDeadBranchHead, "do ", "", " end", kInlinedDeadBranchTail},
        {"table types", "local x: ", "{a: ", "number", "}"},
        {"array table types", "local x: ", "{", "number", "}"},
        {"indexer table types", "local x: ", "{[string]: ", "number", "}"},
        {"function-typed fields", "local x: ", "{f: (number) -> ", "number", "}"},
        {"function types", "local x: ", "(", "number", ") -> number"},
        {"function type chains", "local x: ", "(number) -> ", "number", ""},
        {"generic packs", "local x: ", "<U...>() -> ", "number", ""},
        {"generic function types", "type F = ", "<T>(T) -> ", "number", ""},
        {"generic pack assertions", "return (1 :: ", "<U...>() -> ", "number", ")"},
        {"generic types", "local x: ", "T<", "number", ">"},
        {"function types as type arguments", "local x: ", "T<() -> ", "number", ">"},
        {"parenthesised unions", "local x: ", "(number | ", "number", ")"},
        {"parenthesised intersections", "local x: ", "(number & ", "number", ")"},
        {"function types in unions", "local x: ", "number | (() -> ", "number", ")"},
        {"union types", "local x: number", " | number?", "", ""},
        {"typeof types", "local x: ", "typeof(", "1", ")"},
    };
}

enum Outcome : int
{
    Done = 0,  // compiled, parsed or read as a literal
    LuauError, // Luau's own error (a syntax error, one of its limits), or no literal
    Refused,   // past the stack's limit
};

const char* const kOutcomeNames[] = {"ok", "Luau's error", "refused"};

bool IsStackError(const std::string& message)
{
    return message.find("C stack overflow") != std::string::npos;
}

Outcome Compile(const std::string& text)
{
    QvByteCode* code = qv_Lua_Compile(text.c_str());
    if (code == nullptr)
        return LuauError;
    const char* data = static_cast<const char*>(code->data);
    Outcome outcome = Done;
    if (code->size > 0 && data[0] == 0)
        outcome = IsStackError(std::string(data + 1, size_t(code->size) - 1)) ? Refused : LuauError;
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
        if (IsStackError(error))
            return Refused;
    return LuauError;
}

// The literal reader reads what follows "return".
Outcome ReadLiteral(const std::string& text)
{
    static const Quorvale::LiteralEvaluator reader({});
    std::string literal = text.rfind("return ", 0) == 0 ? text.substr(7) : text;
    switch (reader.Read(literal))
    {
    case Quorvale::LiteralReading::Literal:
        return Done;
    case Quorvale::LiteralReading::NotALiteral:
        return LuauError;
    case Quorvale::LiteralReading::TooDeepForTheStack:
        return Refused;
    }
    return LuauError;
}

// Luau alone, its checks off: its compiler (which parses first), or its parser and a walk
// of the tree, as the parse export and the literal reader make.
struct Walk : Luau::AstVisitor
{
    bool visit(Luau::AstNode*) override { return true; }
};

void LuauAloneCompile(const std::string& text)
{
    Luau::NativeStackLimitScope checksOff(1);
    size_t size = 0;
    std::free(luau_compile(text.data(), text.size(), nullptr, &size));
}

void LuauAloneParse(const std::string& text)
{
    Luau::NativeStackLimitScope checksOff(1);
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::ParseResult parsed = Luau::Parser::parse(text.data(), text.size(), names, allocator);
    Walk walk;
    if (parsed.root != nullptr)
        parsed.root->visit(&walk);
}

// The depth at which Luau's parser stops at its own recursion limit, from the column of its
// error at a depth past any limit; 0 where it does not stop.
size_t LuauLimitDepth(const Shape& shape)
{
    constexpr size_t kPastTheLimit = 2100;
    Luau::NativeStackLimitScope checksOff(1);
    std::string text = shape.Text(kPastTheLimit);
    Luau::Allocator allocator;
    Luau::AstNameTable names(allocator);
    Luau::ParseResult parsed = Luau::Parser::parse(text.data(), text.size(), names, allocator);
    for (const Luau::ParseError& error : parsed.errors)
        if (error.getMessage().rfind("Exceeded allowed recursion depth", 0) == 0)
        {
            size_t column = error.getLocation().begin.column;
            size_t levels = shape.LevelsColumn();
            return column > levels ? (column - levels) / shape.before.size() : 1;
        }
    return 0;
}

// The stack between the caller's frame and the lowest address work reached, on the calling
// thread: the part of the stack that work may take is painted first, then searched from
// its low end for the first byte that changed.
// Painted a word at a time; a word that changed in any byte counts whole.
constexpr uint64_t kPaint = 0xa5a5a5a5a5a5a5a5u;

__attribute__((noinline, no_sanitize("address"))) void Paint(uintptr_t low, uintptr_t high)
{
    for (uintptr_t at = low & ~uintptr_t(7); at + 8 <= high; at += 8)
        *reinterpret_cast<volatile uint64_t*>(at) = kPaint;
}

__attribute__((noinline, no_sanitize("address"))) uintptr_t LowestTouched(uintptr_t low, uintptr_t high)
{
    uintptr_t at = low & ~uintptr_t(7);
    while (at + 8 <= high && *reinterpret_cast<volatile uint64_t*>(at) == kPaint)
        at += 8;
    return at;
}

// Paints from low to a little below the calling frame, runs work, and gives the lowest
// address it reached.
__attribute__((noinline)) uintptr_t LowestAddressOf(uintptr_t low, const std::function<void()>& work)
{
    uintptr_t here = Quorvale::Lua::NativeStackPosition();
    uintptr_t high = here - 4 * kKiB;
    Paint(low, high);
    work();
    return LowestTouched(low, high);
}

// What the deepest measure takes at most: 80 levels of the heaviest shape under the
// sanitizer, or fewer where Luau's own limit comes first.
constexpr size_t kMeasuredStack = 32 * kMiB;

// What a level of the shape takes of Luau alone's stack, and what its first levels take.
struct Cost
{
    double level = 0;
    double base = 0;
};

// Measured at two depths below Luau's own limit (limitDepth, 0 for none).
Cost MeasureLuauAlone(const Shape& shape, void (*luau)(const std::string&), HostThread& large, size_t largeSize,
                      size_t limitDepth)
{
    size_t kSecond = limitDepth > 0 ? std::min<size_t>(80, std::max<size_t>(limitDepth / 2, 2)) : 80;
    size_t kFirst = kSecond / 2;
    size_t used[2] = {0, 0};
    large.Run([&] {
        uintptr_t here = Quorvale::Lua::NativeStackPosition();
        uintptr_t low = here - std::min(largeSize - 256 * kKiB, kMeasuredStack);
        size_t depths[2] = {kFirst, kSecond};
        for (int i = 0; i < 2; ++i)
        {
            std::string text = shape.Text(depths[i]);
            used[i] = here - LowestAddressOf(low, [&] { luau(text); });
        }
    });
    Cost cost;
    cost.level = std::max(1.0, double(used[1] - std::min(used[1], used[0])) / double(kSecond - kFirst));
    cost.base = std::max(0.0, double(used[0]) - cost.level * double(kFirst));
    return cost;
}

struct Way
{
    const char* name;
    Outcome (*ours)(const std::string&);
    void (*luau)(const std::string&);
};

const Way kWays[] = {
    {"compile", Compile, LuauAloneCompile},
    {"parse", Parse, LuauAloneParse},
    {"literal", ReadLiteral, LuauAloneParse},
};

// Less than this a level, and a shape is flat; its length probed is this.
constexpr double kFlat = 16;
constexpr size_t kFlatLength = 100000;

// Texts past this size are left out: the depth is then far past every limit already probed.
constexpr size_t kLargestText = 8 * kMiB;

void CheckEveryShape(const Way& way)
{
    const size_t stacks[] = {256 * kKiB, 512 * kKiB, 1 * kMiB, 8 * kMiB};
    constexpr size_t kLargeStack = 128 * kMiB;
    bool print = std::getenv("QV_SOURCE_DEPTH_TABLE") != nullptr;
    HostThread large(kLargeStack);
    std::vector<HostThread*> threads;
    for (size_t stack : stacks)
        threads.push_back(new HostThread(stack));
    size_t deepestPastTheLimit = 0;
    const char* deepestShape = "";
    for (const Shape& shape : Shapes())
    {
        SCOPED_TRACE(shape.name);
        size_t limitDepth = LuauLimitDepth(shape);
        Cost cost = MeasureLuauAlone(shape, way.luau, large, kLargeStack, limitDepth);
        for (size_t s = 0; s < std::size(stacks); ++s)
        {
            size_t stack = stacks[s];
            SCOPED_TRACE(std::to_string(stack / kKiB) + " KiB");
            // The room below the call, less the test thread's own frames above it.
            double room = double(stack) - 16.0 * kKiB;
            size_t runsOff = room > cost.base ? size_t((room - cost.base) / cost.level) : 1;
            runsOff = std::max<size_t>(runsOff, 1);
            struct Probe
            {
                size_t depth;
                bool mayRefuse;
            };
            std::vector<Probe> probes = {{runsOff / 2, false}, {runsOff, true}, {2 * runsOff, true}, {4 * runsOff, true}};
            if (limitDepth > 1)
                probes.push_back({limitDepth - 1, limitDepth - 1 >= runsOff / 2});
            // A shape Luau reads as a flat list takes no stack for its length: one long
            // text of it must not be refused.
            if (cost.level < kFlat)
                probes = {{kFlatLength, false}};
            std::string row;
            for (const Probe& probe : probes)
            {
                if (probe.depth == 0 || shape.Size(probe.depth) > kLargestText)
                    continue;
                std::string text = shape.Text(probe.depth);
                Outcome outcome = Done;
                threads[s]->Run([&] {
                    if (s != 0)
                    {
                        outcome = way.ours(text);
                        return;
                    }
                    uintptr_t here = Quorvale::Lua::NativeStackPosition();
                    uintptr_t end = here - Quorvale::Lua::NativeStackRoomAt(here);
                    uintptr_t limit = end + Quorvale::Lua::kSourceStackReserve;
                    uintptr_t lowest = LowestAddressOf(end + kKiB, [&] { outcome = way.ours(text); });
                    if (lowest < limit && limit - lowest > deepestPastTheLimit)
                    {
                        deepestPastTheLimit = limit - lowest;
                        deepestShape = shape.name;
                    }
                });
                // Luau's own error may come before the stack's limit; never the refusal.
                if (!probe.mayRefuse)
                {
                    EXPECT_NE(outcome, Refused) << "at depth " << probe.depth << ", where Luau alone runs off the "
                                                << "thread at " << runsOff;
                }
                row += " " + std::to_string(probe.depth) + ": " + kOutcomeNames[outcome] + ";";
            }
            if (print)
                std::printf("%s | %s | %zu KiB | level %.0f B, first levels %.0f B | Luau's limit at %zu |%s\n",
                            way.name, shape.name, stack / kKiB, cost.level, cost.base, limitDepth, row.c_str());
        }
    }
    for (HostThread* thread : threads)
        delete thread;
    // What runs past the last check that passed, and the error, fit the room kept below
    // the limit.
    std::printf("%s: deepest past the limit %zu bytes (%s), room kept %zu\n", way.name, deepestPastTheLimit,
                deepestShape, size_t(Quorvale::Lua::kSourceStackReserve));
    EXPECT_LT(deepestPastTheLimit, Quorvale::Lua::kSourceStackReserve) << deepestShape;
}

} // namespace

TEST(SourceDepth, EveryShapeCompilesOrGivesItsCompileErrorOnEveryStack)
{
    CheckEveryShape(kWays[0]);
}

TEST(SourceDepth, EveryShapeParsesOrGivesItsParseErrorOnEveryStack)
{
    CheckEveryShape(kWays[1]);
}

TEST(SourceDepth, EveryShapeReadsAsALiteralOrIsRefusedOnEveryStack)
{
    CheckEveryShape(kWays[2]);
}

// Where the stack refuses, the exports answer as for any other error: the compile's
// error is encoded as the compiler encodes its own, at the line it stopped at; the parse's
// goes to onError with the line and column counted from 0, and then nothing.
TEST(SourceDepth, ARefusalIsTheExportsOwnErrorAtItsLine)
{
    std::string text = "local x = 1\n\nreturn " + Repeated("(", 600) + "1" + Repeated(")", 600);
    HostThread small(256 * kKiB);
    small.Run([&] {
        QvByteCode* code = qv_Lua_Compile(text.c_str());
        ASSERT_NE(code, nullptr);
        std::string bytes(static_cast<const char*>(code->data), size_t(code->size));
        qv_Lua_FreeByteCode(code);
        EXPECT_EQ(bytes.rfind(std::string(1, '\0') + ":3: " + Luau::kNativeStackOverflow, 0), 0u) << bytes.substr(1);

        parseErrors.clear();
        EXPECT_EQ(qv_Lua_Parse(text.c_str(), CollectParseError), nullptr);
        ASSERT_EQ(parseErrors.size(), 1u);
        EXPECT_EQ(parseErrors[0].rfind(std::string(Luau::kNativeStackOverflow) + " 2:", 0), 0u) << parseErrors[0];
    });
}

// The inlined function's dead branch, nested 600 levels (where it once ran the compile off a
// 256 KiB thread), just under Luau's own limit and far past it, compiled on threads from
// 128 KiB to 8 MiB: bytecode or the compile's error, never null.
TEST(SourceDepth, AnInlinedFunctionsDeadBranchCompilesOrGivesItsErrorOnEveryStack)
{
    Shape shape{"", kInlinedDeadBranchHead, "do ", "", " end", kInlinedDeadBranchTail};
    for (size_t stack : {128 * kKiB, 256 * kKiB, 1 * kMiB, 8 * kMiB})
    {
        HostThread thread(stack);
        for (size_t depth : {size_t(600), size_t(990), size_t(20000)})
        {
            SCOPED_TRACE(std::to_string(stack / kKiB) + " KiB, depth " + std::to_string(depth));
            std::string text = shape.Text(depth);
            QvByteCode* code = nullptr;
            thread.Run([&] { code = qv_Lua_Compile(text.c_str()); });
            ASSERT_NE(code, nullptr);
            std::string bytes(static_cast<const char*>(code->data), size_t(code->size));
            qv_Lua_FreeByteCode(code);
            // Within Luau's limit, a thread of 8 MiB holds it whole in every build.
            if (depth < 1000 && stack >= 8 * kMiB)
            {
                EXPECT_NE(bytes[0], '\0') << bytes.substr(1);
            }
        }
    }
}

// Comparisons are no nesting: a list of 400,000 of them compiles on the smallest thread.
TEST(SourceDepth, AListOfComparisonsCompilesOnTheSmallestThread)
{
    std::string text = "return {" + Repeated("a < b, ", 400000) + "1}";
    HostThread small(256 * kKiB);
    Outcome outcome = LuauError;
    small.Run([&] { outcome = Compile(text); });
    EXPECT_EQ(outcome, Done);
}

// A long script of ordinary statements, with the call, index and method chains real
// scripts write, takes what its deepest statement does, not its length: a megabyte of it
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
    HostThread small(256 * kKiB);
    for (Outcome (*how)(const std::string&) : {Compile, Parse})
    {
        Outcome outcome = LuauError;
        small.Run([&] { outcome = how(text); });
        EXPECT_EQ(outcome, Done);
    }
}

// The largest resident size a child process reaches running work, which must succeed.
long PeakKiBOf(const std::function<bool()>& work)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        std::_Exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return usage.ru_maxrss;
}

// Refusing a text takes memory in proportion to it, as Luau alone does: ten megabytes of
// brackets are refused at Luau's own limit within three times Luau alone's peak.
TEST(SourceDepth, TenMegabytesOfBracketsAreRefusedInMemoryLikeLuauAlone)
{
    std::string text = "return " + std::string(10 * kMiB, '(');
    long luau = PeakKiBOf([&] {
        LuauAloneCompile(text);
        return true;
    });
    long ours = PeakKiBOf([&] { return Compile(text) == LuauError; });
    EXPECT_LE(ours, 3 * luau) << "ours " << ours << " KiB, Luau alone " << luau << " KiB";
}
