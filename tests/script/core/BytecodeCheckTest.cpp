// The check of every chunk before Luau loads it: damaged chunks are refused with the rule
// they break (and, with the check off, shown to crash or draw a sanitizer report), damage
// the check leaves to the run ends in the interpreter's own error, and whatever Luau's
// compiler writes passes and runs alike.
#include "script/BytecodeCheck.h"
#include "script/VM.h"
#include "tests/support/HandMadeChunks.h"
#include "tests/support/RepositoryScripts.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <Luau/Bytecode.h>
#include <luacode.h>
#include <lualib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Quorvale;
using namespace Quorvale::Test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How the unchecked load and call shows the damage.
enum class Unchecked
{
    Crashes,          // a signal in every tree
    SanitizerReports, // a report in the sanitizer tree; release may run on past it unseen
    Unseen,           // the stray access stays in memory the VM owns (a frame's slack, one of its
                      // allocation pages), corrupting it unseen: no tool reports it
    Hangs,            // it spins where no interrupt can stop it
    LoaderRefuses,    // the loader itself refuses the chunk: nothing to show
    Unreachable,      // only a path no environment of this host takes would misread it
    AssertsOnly,      // harmless as it runs; only Luau's own assertions (the fuzz tree's) object
};

struct DamagedChunk
{
    const char* rule;
    std::string bytes;
    const char* reason;
    Unchecked unchecked;
};

std::vector<DamagedChunk> DamagedChunks()
{
    Chunk twoUpvalues = Main({Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CAPTURE, LCT_VAL, 0)}, 4);
    twoUpvalues.functions.back().code.back() = Abc(LOP_RETURN, 3, 1);
    twoUpvalues.functions.back().children = {0};
    Function child;
    child.upvalueCount = 2;
    child.vararg = false;
    child.code = {Abc(LOP_GETUPVAL, 0, 1), Abc(LOP_RETURN, 0, 2)};
    twoUpvalues.functions.insert(twoUpvalues.functions.begin(), child);
    twoUpvalues.mainId = 1;

    Chunk longString = Main({});
    longString.strings = {"x"};
    longString.firstStringLength = 0x7fffffff;

    Chunk lines = Main({});
    lines.functions.back().lineInfo = std::string("\x01\x00", 2); // gap 1: two offsets, two lines
    Chunk noAux = Main({});
    noAux.functions.back().code.push_back(Abc(LOP_GETTABLEKS, 0, 0));

    Chunk version = Main({});
    version.version = LBC_VERSION_MAX + 1;

    // A call's results left at the stack top, then a call that takes its arguments up to the
    // top from a register above them: the callee's frame is sized from the stale top, and
    // its parameters are filled with nil from there up past the stack's end.
    Function nothing = Plain({});
    Function manyParameters = Plain({}, 250);
    manyParameters.parameters = 250;
    Chunk staleCall = Functions({nothing, manyParameters},
                                Main({Ad(LOP_NEWCLOSURE, 250, 1), Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CALL, 0, 1, 0),
                                      Ad(LOP_LOADN, 0, 1), Abc(LOP_CALL, 250, 0, 1)},
                                     252));
    // The same results, then varargs read up to the top into registers far above it.
    std::vector<uint32_t> hundredArguments = {Ad(LOP_NEWCLOSURE, 0, 1)};
    for (uint32_t r = 1; r <= 100; ++r)
        hundredArguments.push_back(Ad(LOP_LOADN, r, 1));
    hundredArguments.push_back(Abc(LOP_CALL, 0, 101, 1));
    Function staleVarargs = Plain({Abc(LOP_PREPVARARGS, 0), Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CALL, 0, 1, 0),
                                   Abc(LOP_GETVARARGS, 254, 0)},
                                  255);
    staleVarargs.vararg = true;
    staleVarargs.children = {0};
    Chunk staleGetVarargs = Functions({nothing, staleVarargs}, Main(hundredArguments, 101));

    Function selectFastPath =
        Plain({Ad(LOP_LOADN, 1, 1), Abc(LOP_FASTCALL1, LBF_SELECT_VARARG, 1, 1), Abc(LOP_LOADNIL, 0), Abc(LOP_CALL, 0, 2, 1)},
              2);

    return {
        {"a register at the stack size", Main({Ad(LOP_LOADN, 2, 1)}).Bytes(), "register 2 is not below the stack size 2",
         Unchecked::Unseen},
        {"a register far past the stack size", Main({Ad(LOP_LOADN, 254, 1)}, 1).Bytes(),
         "register 254 is not below the stack size 1", Unchecked::SanitizerReports},
        {"a constant index past its table", Main({Abc(LOP_GETGLOBAL, 0), 0x7fffffff}).Bytes(),
         "constant index 2147483647 is past the constant table (0 constants)", Unchecked::Crashes},
        {"a constant of the wrong kind", WithConstant(Main({Ad(LOP_DUPTABLE, 0, 0)}), NumberConstant(1.0)).Bytes(),
         "constant 0 is a number where a table is needed", Unchecked::Crashes},
        {"a jump one past the code", Main({Ad(LOP_JUMP, 0, 1)}).Bytes(), "the jump to 3 is outside the code (3 words)",
         Unchecked::SanitizerReports},
        {"a fast call whose skip misses its call",
         Main({Ad(LOP_LOADN, 1, -5), Abc(LOP_FASTCALL1, LBF_MATH_ABS, 1, 200)}).Bytes(),
         "the fast call's skip lands on 203, which is not its CALL", Unchecked::SanitizerReports},
        {"a capture count one short", twoUpvalues.Bytes(), "1 captures follow the closure where its function has 2 upvalues",
         Unchecked::Crashes},
        {"a missing auxiliary word", noAux.Bytes(),
         "the auxiliary word is missing", Unchecked::Crashes},
        {"an unknown opcode", Main({200}).Bytes(), "unknown opcode 200", Unchecked::Crashes},
        {"a count larger than the bytes left", longString.Bytes(),
         "the count of a string's bytes, 2147483647, is larger than the", Unchecked::Crashes},
        {"a string index past the table", WithConstant(Main({}), StringConstant(0x0fffffff)).Bytes(),
         "string index 268435455 of a string constant is past the string table (0 strings)", Unchecked::Crashes},
        {"an upvalue index past the function's", Main({Abc(LOP_GETUPVAL, 0, 200)}).Bytes(),
         "upvalue index 200 is past the function's 0 upvalues", Unchecked::Unseen},
        {"a child function index past the table", Main({Ad(LOP_NEWCLOSURE, 0, 7)}).Bytes(),
         "child function index 7 is past the 0 child functions", Unchecked::Crashes},
        {"an import naming what is no string", WithConstant(Main({}), ImportConstant(1u << 30 | 5u << 20)).Bytes(),
         "constant index 5 is past the constants loaded before it (0)", Unchecked::Crashes},
        {"line information past the chunk", lines.Bytes(), "a function's absolute lines needs 8 bytes where 0 are left",
         Unchecked::Crashes},
        {"a jump back that no interrupt can stop", Main({Ad(LOP_JUMP, 0, -1)}).Bytes(),
         "the jump back to 1 closes a loop the interrupt cannot stop", Unchecked::Hangs},
        {"another bytecode version", version.Bytes(), "bytecode version 10 is not one the loader reads (3 to 9)",
         Unchecked::LoaderRefuses},
        {"a call's results left for a call above them", staleCall.Bytes(),
         "function 2, instruction 4 (LOADN): the results from register 0 up to the stack top are left untaken",
         Unchecked::SanitizerReports},
        {"a call's results left for a vararg read above them", staleGetVarargs.Bytes(),
         "function 1, instruction 3 (GETVARARGS): the results from register 0 up to the stack top are left untaken",
         Unchecked::SanitizerReports},
        {"a NOP with operands", Main({Abc(LOP_NOP, 1)}).Bytes(), "a NOP with operands 000001", Unchecked::AssertsOnly},
        {"select's fast path outside a vararg function", Functions({selectFastPath}, Main({})).Bytes(),
         "function 0, instruction 1 (FASTCALL1): select's vararg fast path in a function that takes no varargs",
         Unchecked::Unreachable},
    };
}

enum class Outcome
{
    Ran,
    Crashed, // a signal, or a sanitizer's report (a non-zero exit)
    Hung,
};

// Runs the chunk with the check off in a child process, the interrupt stopping it after a
// thousand calls and loop turns; one still running after the seconds given has hung. A
// chunk expected to crash gets long enough that a loaded machine cannot pass its crash off
// as a hang.
Outcome RunUnchecked(const std::string& bytes, unsigned seconds)
{
    pid_t child = fork();
    if (child == 0)
    {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        alarm(seconds);
        Lua::byteCodeCheckOn = false;
        ScriptHost host(false);
        lua_callbacks(host.L)->interrupt = [](lua_State* L, int gc) {
            static int steps = 0;
            if (gc < 0 && ++steps > 1000)
                luaL_error(L, "interrupted");
        };
        QvByteCode* code = qv_Lua_CreateByteCode(bytes.data(), int32_t(bytes.size()), "=unchecked");
        qv_Lua_Run(host.L, code, 0);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? Outcome::Hung : Outcome::Crashed;
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? Outcome::Crashed : Outcome::Ran;
}

// What a damaged chunk does with the check off is undefined: a read past the code or
// through a bad pointer lands where the process's layout puts it, and now and then on
// bytes that run on harmlessly. Three tries show the harm where one may miss it.
Outcome RunUncheckedUntilItCrashes(const std::string& bytes)
{
    Outcome outcome = Outcome::Ran;
    for (int attempt = 0; attempt < 3 && outcome != Outcome::Crashed; ++attempt)
        outcome = RunUnchecked(bytes, 30);
    return outcome;
}

} // namespace

TEST(BytecodeCheck, DamagedChunksAreRefusedWithTheirRule)
{
    for (const DamagedChunk& damaged : DamagedChunks())
    {
        SCOPED_TRACE(damaged.rule);
        std::string reason = Lua::CheckByteCode(damaged.bytes.data(), damaged.bytes.size());
        EXPECT_NE(reason.find(damaged.reason), std::string::npos) << reason;

        // Through the exports: the run fails with one logged line, and the VM goes on.
        ScriptHost host;
        QvByteCode* code = qv_Lua_CreateByteCode(damaged.bytes.data(), int32_t(damaged.bytes.size()), "=damaged");
        EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
        qv_Lua_FreeByteCode(code);
        EXPECT_EQ(host.Errors(), std::vector<std::string>{"the bytecode of =damaged is damaged: " + reason});
        EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
        EXPECT_EQ(host.EvalString("return 'still runs'"), "still runs");

        if (damaged.unchecked == Unchecked::Crashes || (damaged.unchecked == Unchecked::SanitizerReports && kSanitized))
        {
            EXPECT_EQ(RunUncheckedUntilItCrashes(damaged.bytes), Outcome::Crashed) << "with the check off";
        }
        if (damaged.unchecked == Unchecked::Hangs)
        {
            EXPECT_EQ(RunUnchecked(damaged.bytes, 3), Outcome::Hung) << "with the check off";
        }
    }
}

namespace {

// Chunks the check passes whose damage the interpreter itself stops: the run fails with the
// guard's one logged error, and the VM goes on serving.
struct GuardedChunk
{
    const char* rule;
    std::string bytes;
    const char* error;
};

std::vector<GuardedChunk> GuardedChunks()
{
    // Writes 7 into its one upvalue.
    Function setter = Plain({Ad(LOP_LOADN, 0, 7), Abc(LOP_SETUPVAL, 0, 0)}, 1, 1);
    // Hands its upvalue on to the setter and calls it.
    Function handsOn = Plain({Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CAPTURE, LCT_UPVAL, 0), Abc(LOP_CALL, 0, 1, 1)}, 1, 1);
    handsOn.children = {0};

    // A number captured by value: its bits would be the address written through.
    std::vector<uint32_t> captureNumber = {Ad(LOP_LOADN, 0, 1), Ad(LOP_NEWCLOSURE, 1, 0), Abc(LOP_CAPTURE, LCT_VAL, 0),
                                           Abc(LOP_CALL, 1, 1, 1)};
    Chunk grandchild = Functions({setter, handsOn}, Main({Ad(LOP_LOADN, 0, 1), Ad(LOP_NEWCLOSURE, 1, 1),
                                                         Abc(LOP_CAPTURE, LCT_VAL, 0), Abc(LOP_CALL, 1, 1, 1)}));
    Chunk duplicated = Functions({setter}, WithConstant(Main({Ad(LOP_LOADN, 0, 1), Ad(LOP_DUPCLOSURE, 1, 0),
                                                               Abc(LOP_CAPTURE, LCT_VAL, 0), Abc(LOP_CALL, 1, 1, 1)}),
                                                         ClosureConstant(0)));

    auto setList = [](uint32_t load) {
        return Main({load, Ad(LOP_LOADN, 1, 5), Abc(LOP_SETLIST, 0, 1, 2), 1});
    };
    Chunk setListString = WithConstant(setList(Ad(LOP_LOADK, 0, 0)), StringConstant(1));
    setListString.strings = {"text"};

    // A numeric loop whose body stores a table into the loop's index.
    Chunk loopOverTable = Main({Ad(LOP_LOADN, 0, 3), Ad(LOP_LOADN, 1, 1), Ad(LOP_LOADN, 2, 1), Ad(LOP_FORNPREP, 0, 3),
                               Abc(LOP_NEWTABLE, 2), 0, Ad(LOP_FORNLOOP, 0, -3)},
                              3);

    const char* byValue = "attempt to assign an upvalue captured by value";
    const char* notATable = "attempt to fill the list of a value that is not a table";
    return {
        {"a by-value capture written through SETUPVAL", Functions({setter}, Main(captureNumber)).Bytes(), byValue},
        {"a by-value capture handed on to a grandchild that writes it", grandchild.Bytes(), byValue},
        {"DUPCLOSURE of a child that writes its upvalue", duplicated.Bytes(), byValue},
        {"SETLIST into a number", setList(Ad(LOP_LOADN, 0, 3)).Bytes(), notATable},
        {"SETLIST into nil", setList(Abc(LOP_LOADNIL, 0)).Bytes(), notATable},
        {"SETLIST into a string", setListString.Bytes(), notATable},
        {"a numeric loop whose index the body replaced", loopOverTable.Bytes(), "'for' loop values must be numbers"},
    };
}

} // namespace

TEST(BytecodeCheck, TheInterpreterStopsWhatTheCheckPasses)
{
    for (const GuardedChunk& guarded : GuardedChunks())
    {
        SCOPED_TRACE(guarded.rule);
        EXPECT_EQ(Lua::CheckByteCode(guarded.bytes.data(), guarded.bytes.size()), "");

        ScriptHost host;
        QvByteCode* code = qv_Lua_CreateByteCode(guarded.bytes.data(), int32_t(guarded.bytes.size()), "=guarded");
        EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
        qv_Lua_FreeByteCode(code);
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{guarded.error});
        EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
        EXPECT_EQ(host.EvalString("return 'still runs'"), "still runs");
    }
}

// A frame's function slot, a vararg frame's place and a loop's state are what compiled code
// never lets its captures or its jumps reach: each chunk that reaches one is refused by the
// check or ends in its guard's one error, and the VM goes on. With the check off, what it
// refuses draws a report or stops on Luau's assertions in the sanitizer tree (which is the
// fuzz tree, where the interpreter asserts); the guards' chunks crash a build without them.
TEST(BytecodeCheck, NoChunkReachesAFramesFunctionOrPlaceOrALoopsState)
{
    for (const HandMadeChunk& chunk : FramesCapturesAndLoopsChunks())
    {
        SCOPED_TRACE(chunk.rule);
        std::string reason = Lua::CheckByteCode(chunk.bytes.data(), chunk.bytes.size());
        ScriptHost host;
        QvByteCode* code = qv_Lua_CreateByteCode(chunk.bytes.data(), int32_t(chunk.bytes.size()), "=damaged");
        EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
        qv_Lua_FreeByteCode(code);
        if (chunk.refusal)
        {
            EXPECT_EQ(reason, chunk.refusal);
            EXPECT_EQ(host.Errors(), std::vector<std::string>{"the bytecode of =damaged is damaged: " + reason});
            if (kSanitized)
            {
                EXPECT_EQ(RunUncheckedUntilItCrashes(chunk.bytes), Outcome::Crashed) << "with the check off";
            }
        }
        else
        {
            EXPECT_EQ(reason, "");
            EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{chunk.error});
        }
        EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
        EXPECT_EQ(host.EvalString("return 'still runs'"), "still runs");
    }
}

// A list stored into what is no table once left its frame pushed on every run, until the VM
// refused every chunk; now each run fails alone.
TEST(BytecodeCheck, ManyFailedListStoresLeaveTheVMServing)
{
    std::string bytes = Main({Ad(LOP_LOADN, 0, 3), Ad(LOP_LOADN, 1, 5), Abc(LOP_SETLIST, 0, 1, 2), 1}).Bytes();
    ScriptHost host;
    QvByteCode* code = qv_Lua_CreateByteCode(bytes.data(), int32_t(bytes.size()), "=guarded");
    int failed = 0;
    for (int i = 0; i < 30000; ++i)
        failed += qv_Lua_Run(host.L, code, 1) == 0 ? 1 : 0;
    qv_Lua_FreeByteCode(code);
    EXPECT_EQ(failed, 30000);
    EXPECT_EQ(host.Errors().size(), 30000u);
    EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
    EXPECT_EQ(host.EvalString("return 'still runs'"), "still runs");
}

// A compiled function whose close of a captured local before its return is removed, called
// deep in a recursion: the returned closure keeps its value after the collector has shrunk
// the stack the frame stood on (before, the collector and the closure read through a
// pointer past the stack's end).
TEST(BytecodeCheck, AReturnClosesWhatItsFrameLeftOpen)
{
    const std::string source = R"(
local function make()
  local value = {}
  local read = function() return value end
  value = { 'kept' }
  return read
end
local function deep(n) if n == 0 then return make() end return (deep(n - 1)) end
local read = deep(3000)
for i = 1, 300000 do local t = { i } end
return read()[1]
)";
    lua_CompileOptions options{};
    options.optimizationLevel = 1;
    options.debugLevel = 1;
    size_t size = 0;
    char* compiled = luau_compile(source.data(), source.size(), &options, &size);
    std::string bytes(compiled, size);
    std::free(compiled);
    // CLOSEUPVALS 0 right before RETURN 1 2 (the closure in register 1) becomes a NOP.
    const std::string closeThenReturn("\x0b\x00\x00\x00\x16\x01\x02\x00", 8);
    size_t at = bytes.find(closeThenReturn);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string(4, '\0'));
    EXPECT_EQ(Lua::CheckByteCode(bytes.data(), bytes.size()), "");

    ScriptHost host;
    QvByteCode* code = qv_Lua_CreateByteCode(bytes.data(), int32_t(bytes.size()), "=unclosed");
    EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 1);
    qv_Lua_FreeByteCode(code);
    EXPECT_TRUE(host.Errors().empty()) << testing::PrintToString(host.Errors());
    EXPECT_STREQ(lua_tostring(host.L, -1), "kept");
}

// The compiled forms nearest each rule the interpreter relies on run with the same results
// at every level: multiple results taken by a return, a call and a table constructor next
// to captured locals and fast calls, upvalues written from a grandchild, closures the
// compiler duplicates, select's vararg forms, recursive and captured functions called in
// place, metamethods calling closures, vararg functions with loops and captures, and every
// kind of generic loop.
TEST(BytecodeCheck, TheCompiledFormsNearestEachRuleRunTheSame)
{
    struct Form
    {
        const char* source;
        const char* result;
    };
    const Form forms[] = {
        {"local function two() return 1, 2 end\n"
         "local function f() local x = 1; local g = function() return x end; x = 5; return two() end\n"
         "local a, b = f()\nreturn tostring(a) .. tostring(b)",
         "12"},
        {"local function f(...) local x = 1; local g = function() x += 1; return x end; g(); return ... end\n"
         "return table.concat({f(3, 4, 5)}, ',')",
         "3,4,5"},
        {"local function three() return -4, 9, 2 end\nreturn tostring(math.max(1, three())) .. tostring(math.abs(three()))",
         "94"},
        {"local function three() return 'a', 'b', 'c' end\nlocal t = {1, 2, three()}\nreturn #t .. t[5]", "5c"},
        {"local o = {n = 1}\nfunction o:add(...) local s = self.n; for _, v in {...} do s += v end; return s end\n"
         "local function f(...) return o:add(...) end\nlocal function two() return 2, 3 end\n"
         "return tostring(o:add(two())) .. tostring(f(4, 5)) .. tostring(o:add(table.unpack({1, 1})))",
         "6103"},
        {"local x = 0\nlocal function outer() local function inner() x += 2 end; inner(); inner() end\n"
         "outer()\nreturn tostring(x)",
         "4"},
        {"local k = 3\nlocal fs = {}\nfor i = 1, 3 do fs[i] = function() return k * 2 end end\n"
         "local function pure() return 7 end\nreturn fs[1]() + fs[3]() + pure()",
         "19"},
        // Recursive local functions called directly and through an upvalue, and a local
        // assigned after its capture, called in place.
        {"local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end\n"
         "local function viaUp() return fact(5) end\n"
         "local f; f = function(n) if n > 0 then return f(n - 1) + 1 end return 0 end\n"
         "return tostring(fact(4)) .. tostring(viaUp()) .. tostring(f(5))",
         "241205"},
        // Closures captured and called in the same expression.
        {"local x = 1\nlocal function add(a) x += a; return x end\n"
         "local r = add(2) + (function() x += 10; return x end)() + add(add(1))\nreturn tostring(r) .. tostring(x)",
         "4428"},
        // Metamethods that call closures capturing the caller's locals.
        {"local count = 0\nlocal function bump() count += 1; return count end\n"
         "local mt = {__index = function(t, k) local n = bump(); local g = function() return n end; return g() end,\n"
         "  __call = function(self, a) return bump() + a end, __lt = function(a, b) bump(); return true end}\n"
         "local t = setmetatable({}, mt)\nlocal a = t.x; local b = t(10); local c = t < t\n"
         "return tostring(a) .. tostring(b) .. tostring(c) .. tostring(count)",
         "112true3"},
        // Vararg functions with loops and captures.
        {"local function f(...)\n  local fs = {}\n"
         "  for i = 1, select('#', ...) do local v = select(i, ...); fs[i] = function() return v * i end end\n"
         "  local total = 0\n  for _, g in ipairs(fs) do total += g() end\n"
         "  local n = 0\n  while n < 3 do n += 1; local m = n; fs[#fs + 1] = function() return m end end\n"
         "  repeat local k = n; fs[#fs + 1] = function() return k end; n -= 1 until n == 0\n"
         "  return total + fs[#fs - 3](), ...\nend\nreturn table.concat({f(1, 2, 3)}, ',')",
         "17,1,2,3"},
        // Generic loops with pairs, ipairs, next, a custom iterator and __iter, capturing their variables.
        {"local t = {10, 20, 30, x = 5}\nlocal s = 0\nfor _, v in ipairs(t) do s += v end\n"
         "for k, v in pairs(t) do s += v end\nfor k, v in next, t do s += v end\n"
         "local function range(n) local i = 0; return function() i += 1; if i <= n then return i end end end\n"
         "for i in range(4) do s += i end\nlocal caps = {}\n"
         "for k, v in pairs({a = 1, b = 2}) do caps[#caps + 1] = function() return v end end\n"
         "for _, c in ipairs(caps) do s += c() end\n"
         "for _, v in setmetatable({}, {__iter = function() return next, {7} end}) do s += v end\n"
         "return tostring(s)",
         "210"},
        {"local function f(...) return select('#', ...), select(2, ...) end\n"
         "local function g(...) local n = select('#', ...); local last = select(n, ...); return n + last end\n"
         "return table.concat({f('a', 'b', 'c')}, ',') .. g(4, 5, 6)",
         "3,b,c9"},
    };
    for (const Form& form : forms)
    {
        SCOPED_TRACE(form.source);
        for (int optimization = 0; optimization <= 2; ++optimization)
            for (int debug = 0; debug <= 2; ++debug)
                for (int coverage = 0; coverage <= 2; ++coverage)
                    for (int typeInfo = 0; typeInfo <= 1; ++typeInfo)
                    {
                        SCOPED_TRACE(testing::Message() << "optimization " << optimization << ", debug " << debug
                                                        << ", coverage " << coverage << ", type information " << typeInfo);
                        lua_CompileOptions options{};
                        options.optimizationLevel = optimization;
                        options.debugLevel = debug;
                        options.coverageLevel = coverage;
                        options.typeInfoLevel = typeInfo;
                        size_t size = 0;
                        char* bytes = luau_compile(form.source, std::strlen(form.source), &options, &size);
                        EXPECT_EQ(Lua::CheckByteCode(bytes, size), "");
                        ScriptHost host;
                        QvByteCode* code = qv_Lua_CreateByteCode(bytes, int32_t(size), "=form");
                        std::free(bytes);
                        ASSERT_EQ(qv_Lua_Run(host.L, code, 1), 1) << testing::PrintToString(host.Errors());
                        qv_Lua_FreeByteCode(code);
                        EXPECT_STREQ(lua_tostring(host.L, -1), form.result);
                    }
    }
}

// A host may write through a blob's data after making it: the check runs at every load.
TEST(BytecodeCheck, ABlobDamagedAfterARunIsCheckedAgain)
{
    ScriptHost host;
    QvByteCode* code = qv_Lua_Compile("return 1");
    EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 1);
    lua_pop(host.L, 1);
    static_cast<char*>(code->data)[0] = char(LBC_VERSION_MAX + 1);
    EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
    qv_Lua_FreeByteCode(code);
    ASSERT_EQ(host.Errors().size(), 1u);
    EXPECT_NE(host.Errors()[0].find("is damaged: bytecode version 10"), std::string::npos);
}

// Whatever Luau's compiler writes passes, at every level its options offer: every script
// of the tests, the examples and the sample world, and a compile error, which the loader
// reports as a syntax error.
TEST(BytecodeCheck, WhatTheCompilerWritesPasses)
{
    std::vector<std::string> scripts = Quorvale::Test::RepositoryScriptSources();
    ASSERT_GT(scripts.size(), 20u);
    // A function longer than a jump's 16 bits: the compiler adds trampolines for its jumps.
    std::string longBody = "local x = 0\nfor i = 1, 2 do\n  if x >= 0 then\n";
    for (int i = 0; i < 40000; ++i)
        longBody += "    x = x + i\n";
    longBody += "  end\nend\nreturn x\n";
    std::vector<std::string> sources = {"local x = (", "return ..."};
    sources.insert(sources.end(), scripts.begin(), scripts.end());
    for (const std::string& source : sources)
    {
        SCOPED_TRACE(source.substr(0, 80));
        for (int optimization = 0; optimization <= 2; ++optimization)
            for (int debug = 0; debug <= 2; ++debug)
                for (int coverage = 0; coverage <= 2; ++coverage)
                    for (int typeInfo = 0; typeInfo <= 1; ++typeInfo)
                    {
                        lua_CompileOptions options{};
                        options.optimizationLevel = optimization;
                        options.debugLevel = debug;
                        options.coverageLevel = coverage;
                        options.typeInfoLevel = typeInfo;
                        size_t size = 0;
                        char* bytes = luau_compile(source.data(), source.size(), &options, &size);
                        EXPECT_EQ(Lua::CheckByteCode(bytes, size), "")
                            << "optimization " << optimization << ", debug " << debug << ", coverage " << coverage
                            << ", type information " << typeInfo;
                        std::free(bytes);
                    }
    }

    for (int optimization = 0; optimization <= 2; ++optimization)
    {
        lua_CompileOptions options{};
        options.optimizationLevel = optimization;
        options.debugLevel = 2;
        size_t size = 0;
        char* bytes = luau_compile(longBody.data(), longBody.size(), &options, &size);
        EXPECT_EQ(Lua::CheckByteCode(bytes, size), "") << "the long function, optimization " << optimization;
        std::free(bytes);
    }

    ScriptHost host;
    EXPECT_EQ(host.Run("local x = ("), 0);
    ASSERT_EQ(host.Errors().size(), 1u);
    EXPECT_EQ(host.Errors()[0].find("the bytecode"), std::string::npos) << host.Errors()[0];
}
