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
        // The word after the one capture is taken as a second capture of a kind no arm of the
        // interpreter's switch takes: release runs on through memory the layout of the binary
        // and the heap decides, crashing on one machine and not on another.
        {"a capture count one short", twoUpvalues.Bytes(), "1 captures follow the closure where its function has 2 upvalues",
         Unchecked::SanitizerReports},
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

namespace {

// A chunk the definite-assignment pass refuses: its refusal text (whole where it starts with
// the function), which names the register read, or the path that runs past the code.
struct UnwrittenRead
{
    const char* rule;
    std::string bytes;
    const char* refusal;
};

// A fast call in the hand-off of the varargs read into register 1, its CALL after the RETURN
// (or, with a table in register 0, the SETLIST) that takes them.
Chunk FastCallPastTheTaker(uint32_t fastCall, bool twoWords, bool setList)
{
    uint32_t skip = twoWords ? 2 : 1;
    std::vector<uint32_t> body;
    if (setList)
        body = {Abc(LOP_NEWTABLE, 0), 0, Abc(LOP_GETVARARGS, 1, 0), fastCall | (skip + 1) << 24, Abc(LOP_SETLIST, 0, 1, 0), 1};
    else
        body = {Ad(LOP_LOADN, 0, 1), Abc(LOP_GETVARARGS, 1, 0), fastCall | skip << 24, Abc(LOP_RETURN, 0, 0)};
    if (twoWords)
        body.insert(body.begin() + (setList ? 4 : 3), 0u); // register 0, constant 0 or registers 0 and 0
    body.push_back(Abc(LOP_CALL, 0, 0, 1));
    return WithConstant(Main(body), NumberConstant(1));
}

std::vector<UnwrittenRead> UnwrittenReads()
{
    Function nothing = Plain({});
    Function getter = Plain({Abc(LOP_GETUPVAL, 0, 0), Abc(LOP_RETURN, 0, 2)}, 1, 1);
    Chunk callNoProducer = WithConstant(Main({Abc(LOP_GETGLOBAL, 0), 0, Abc(LOP_CALL, 0, 0, 1)}), StringConstant(1));
    callNoProducer.strings = {"print"};

    // A fast call whose CALL ends the code: its fast path would go on past the end.
    Function fastCallAtTheEnd;
    fastCallAtTheEnd.vararg = false;
    fastCallAtTheEnd.code = {Ad(LOP_LOADN, 0, 1), Abc(LOP_FASTCALL1, LBF_MATH_ABS, 0, 0), Abc(LOP_CALL, 0, 2, 1)};

    const char* untaken = "the results from register 1 up to the stack top are left untaken";
    return {
        {"a caller reading its own register above a call it made",
         Functions({nothing}, Main({Ad(LOP_LOADN, 1, 5), Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CALL, 0, 1, 1),
                                    Abc(LOP_RETURN, 1, 2)})).Bytes(),
         "function 1, instruction 4 (RETURN): register 1 is read where not every path to it has written it"},
        {"a CALL B=0 with no producer", callNoProducer.Bytes(),
         "function 0, instruction 3 (CALL): the values from register 1 up to the stack top are read where not every "
         "path to it leaves results there"},
        {"a RETURN B=0 with no producer", Main({Abc(LOP_RETURN, 0, 0)}).Bytes(),
         "function 0, instruction 1 (RETURN): the values from register 0 up to the stack top are read where not every "
         "path to it leaves results there"},
        {"a SETLIST C=0 with no producer", Main({Abc(LOP_NEWTABLE, 0), 0, Abc(LOP_SETLIST, 0, 1, 0), 1}).Bytes(),
         "function 0, instruction 3 (SETLIST): the values from register 1 up to the stack top are read where not every "
         "path to it leaves results there"},
        {"a read on one branch only of an if",
         Main({Abc(LOP_LOADB, 0, 1), Ad(LOP_JUMPIFNOT, 0, 1), Ad(LOP_LOADN, 1, 5), Abc(LOP_RETURN, 1, 2)}).Bytes(),
         "function 0, instruction 4 (RETURN): register 1 is read where not every path to it has written it"},
        {"a capture by value of a register never written",
         Functions({getter}, Main({Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CAPTURE, LCT_VAL, 1), Abc(LOP_RETURN, 0, 2)})).Bytes(),
         "function 1, instruction 2 (CAPTURE): register 1 is read where not every path to it has written it"},
        {"a capture by reference of a register never written",
         Functions({getter}, Main({Ad(LOP_NEWCLOSURE, 0, 0), Abc(LOP_CAPTURE, LCT_REF, 1), Abc(LOP_RETURN, 0, 2)})).Bytes(),
         "function 1, instruction 2 (CAPTURE): register 1 is captured where not every path to it has written it"},
        {"a generic loop's variables read after it ends",
         Main({Abc(LOP_LOADNIL, 0), Abc(LOP_NEWTABLE, 1), 0, Abc(LOP_LOADNIL, 2), Ad(LOP_FORGPREP, 0, 0),
               Ad(LOP_FORGLOOP, 0, -1), 2, Abc(LOP_RETURN, 3, 2)},
              5)
             .Bytes(),
         "function 0, instruction 8 (RETURN): register 3 is read where not every path to it has written it"},
        {"a fast call whose CALL ends the code", Functions({fastCallAtTheEnd}, Main({})).Bytes(),
         "function 0, instruction 1 (FASTCALL1): the fast path runs on past the end of the code"},
        {"a plain fast call whose CALL lies past the RETURN that takes the results",
         FastCallPastTheTaker(Abc(LOP_FASTCALL, LBF_MATH_ABS, 0), false, false).Bytes(),
         "function 0, instruction 4 (RETURN): a fast call's skip passes this RETURN of register 0 for its CALL at 5"},
        {"FASTCALL1 in a hand-off", FastCallPastTheTaker(Abc(LOP_FASTCALL1, LBF_MATH_ABS, 0), false, false).Bytes(),
         untaken},
        {"FASTCALL2 in a hand-off", FastCallPastTheTaker(Abc(LOP_FASTCALL2, LBF_MATH_MAX, 0), true, false).Bytes(),
         untaken},
        {"FASTCALL2K in a hand-off", FastCallPastTheTaker(Abc(LOP_FASTCALL2K, LBF_MATH_MAX, 0), true, false).Bytes(),
         untaken},
        {"FASTCALL3 in a hand-off", FastCallPastTheTaker(Abc(LOP_FASTCALL3, LBF_MATH_CLAMP, 0), true, false).Bytes(),
         untaken},
        {"a plain fast call whose CALL lies past the SETLIST that takes the results",
         FastCallPastTheTaker(Abc(LOP_FASTCALL, LBF_MATH_ABS, 0), false, true).Bytes(),
         "function 0, instruction 5 (SETLIST): a fast call's skip passes this SETLIST of register 0 for its CALL at 7"},
    };
}

} // namespace

// Luau never clears a frame's registers, so one read before the function wrote it holds what
// last stood there (a returned callee's locals, what a host function pushed): each such read is
// refused with the register it reads, through the exports as by the check, and the VM goes on.
TEST(BytecodeCheck, NoRegisterIsReadBeforeItIsWritten)
{
    for (const UnwrittenRead& chunk : UnwrittenReads())
    {
        SCOPED_TRACE(chunk.rule);
        std::string reason = Lua::CheckByteCode(chunk.bytes.data(), chunk.bytes.size());
        if (std::strstr(chunk.refusal, "function ") == chunk.refusal)
            EXPECT_EQ(reason, chunk.refusal);
        else
            EXPECT_NE(reason.find(chunk.refusal), std::string::npos) << reason;
        for (bool traceback : {false, true})
        {
            ScriptHost host(traceback);
            QvByteCode* code = qv_Lua_CreateByteCode(chunk.bytes.data(), int32_t(chunk.bytes.size()), "=damaged");
            EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
            qv_Lua_FreeByteCode(code);
            EXPECT_EQ(host.Errors(), std::vector<std::string>{"the bytecode of =damaged is damaged: " + reason});
            EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
            EXPECT_EQ(host.EvalString("return 'still runs'"), "still runs");
        }
    }
}

// The sample world's scene with a local function whose eight locals are declared without
// values and returned: with its LOADNILs made NOPs, it would return what the call before it
// left in its registers (in a world, the game core's object cache among them).
TEST(BytecodeCheck, TheSampleSceneWithoutItsLoadsOfNilIsRefused)
{
    std::string scene = RepositoryFile("tools/qvhost/samples/world/Plaza.world.luau");
    size_t at = scene.rfind("return plaza, behaviours");
    ASSERT_NE(at, std::string::npos);
    scene.insert(at, "local function Probe()\n    local a, b, c, d, e, f, g, h\n    return a, b, c, d, e, f, g, h\nend\n"
                     "local function Reach(parent)\n    local made = OP_G('Probe', 'Untagged', 0, parent, OP_NID(), 1, OP_NID())\n"
                     "    return made, Probe()\nend\nlocal found = table.pack(Reach(plaza))\n");
    std::string loads;
    for (uint32_t reg = 0; reg < 8; ++reg)
        PutWord(loads, Abc(LOP_LOADNIL, reg));
    for (int optimization = 0; optimization <= 1; ++optimization)
    {
        SCOPED_TRACE(testing::Message() << "optimization " << optimization);
        lua_CompileOptions options{};
        options.optimizationLevel = optimization;
        options.debugLevel = 1;
        size_t size = 0;
        char* compiled = luau_compile(scene.data(), scene.size(), &options, &size);
        std::string bytes(compiled, size);
        std::free(compiled);
        EXPECT_EQ(Lua::CheckByteCode(bytes.data(), bytes.size()), "");
        size_t loadsAt = bytes.find(loads);
        ASSERT_NE(loadsAt, std::string::npos);
        bytes.replace(loadsAt, loads.size(), std::string(loads.size(), '\0'));
        std::string reason = Lua::CheckByteCode(bytes.data(), bytes.size());
        EXPECT_NE(reason.find("instruction 8 (RETURN): register 0 is read where not every path to it has written it"),
                  std::string::npos)
            << reason;
    }
}

// A method call on a host struct (a direct call, NAMECALLUDATA) in a hand-off whose results
// stand at a captured register: the guard refuses the frame, and its message, not an error in
// the error handler, is what the log gets.
TEST(BytecodeCheck, AGuardsMessageOverACapturedRegisterReachesTheLog)
{
    Function upvalueHolder = Plain({}, 1, 1);
    Chunk chunk = Functions(
        {upvalueHolder},
        Main({Abc(LOP_GETGLOBAL, 0), 0, Abc(LOP_GETTABLEKS, 0, 0), 1, Abc(LOP_CALL, 0, 1, 2), Abc(LOP_LOADNIL, 3),
              Ad(LOP_NEWCLOSURE, 5, 0), Abc(LOP_CAPTURE, LCT_REF, 3), Abc(LOP_GETVARARGS, 3, 0), Abc(LOP_NAMECALL, 1, 0),
              2, Abc(LOP_CALL, 1, 0, 1)},
             6));
    chunk.strings = {"Thing", "new", "Go"};
    for (uint64_t id : {1, 2, 3})
        chunk = WithConstant(chunk, StringConstant(id));
    std::string bytes = chunk.Bytes();
    EXPECT_EQ(Lua::CheckByteCode(bytes.data(), bytes.size()), "");
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "traceback " << traceback);
        ScriptHost host(traceback);
        HostTypes types;
        types.Add("Thing", QvTypeFlagStruct, 4)
            .StaticMethod("new",
                          [](lua_State* L) {
                              qv_Lua_CreateStruct(L, qv_Lua_GetTypeCode("Thing"));
                              return 1;
                          })
            .Method("Go", [](lua_State*) { return 0; });
        types.Register(host.L);
        QvByteCode* code = qv_Lua_CreateByteCode(bytes.data(), int32_t(bytes.size()), "=guarded");
        EXPECT_EQ(qv_Lua_Run(host.L, code, 1), 0);
        qv_Lua_FreeByteCode(code);
        EXPECT_EQ(host.ErrorTexts(), std::vector<std::string>{"attempt to call a function over a captured local"});
        EXPECT_EQ(qv_Lua_GetTop(host.L), 1);
        EXPECT_EQ(host.EvalString("local t = Thing.new(); t:Go(); return 'still runs'"), "still runs");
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

namespace {

constexpr uint32_t kGeneratedPrograms = 150;

// Writes programs of every statement and expression form from a seed: locals declared without
// values, multiple assignment, if/elseif chains assigning on some branches, loops with break
// and continue, recursive local functions, varargs, method calls, multiple results into calls,
// returns and table constructors, string interpolation, closures over locals that are written.
class ProgramWriter
{
public:
    explicit ProgramWriter(uint32_t seed)
        : state(seed * 2654435761u + 1)
    {
    }

    std::string Program()
    {
        std::string out = "local obj = {n = 1}\n"
                          "function obj:m(a, ...) return self.n, a, ... end\n"
                          "local function many(...) return 1, 'two', ... end\n";
        scope = {"obj"};
        out += Block(3, "", true);
        out += "return " + Expression(2) + ", many(" + Expression(1) + ")\n";
        return out;
    }

private:
    uint32_t state;
    std::vector<std::string> scope;
    int names = 0;
    bool inLoop = false;

    uint32_t Next(uint32_t bound)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }

    std::string Local() { return scope.empty() ? "nil" : scope[Next(uint32_t(scope.size()))]; }

    std::string Name() { return "v" + std::to_string(names++); }

    std::string Expression(int depth)
    {
        uint32_t form = depth <= 0 ? Next(4) : Next(16);
        switch (form)
        {
        case 0:
            return std::to_string(Next(100));
        case 1:
            return "'s" + std::to_string(Next(10)) + "'";
        case 2:
        case 3:
            return Local();
        case 4:
            return "(" + Expression(depth - 1) + " + " + Expression(depth - 1) + ")";
        case 5:
            return "many(" + Expression(depth - 1) + ", many())";
        case 6:
            return "obj:m(" + Expression(depth - 1) + ", many(" + Expression(depth - 1) + "))";
        case 7:
            return "{" + Expression(depth - 1) + ", k = " + Expression(depth - 1) + ", many(1)}";
        case 8:
            return "`a{(" + Expression(depth - 1) + ")}b{(" + Expression(depth - 1) + ")}`";
        case 9:
            return "(" + Expression(depth - 1) + " and " + Expression(depth - 1) + " or " + Expression(depth - 1) + ")";
        case 10:
            return "not " + Expression(depth - 1);
        case 11:
            return "#{" + Expression(depth - 1) + "}";
        case 12:
            return "select('#', many(" + Expression(depth - 1) + "))";
        case 13:
            return "(function(...) local x, y = ...; return y, ... end)(" + Expression(depth - 1) + ", " +
                   Expression(depth - 1) + ")";
        case 14:
            return "math.max(" + Expression(depth - 1) + ", 1, many())";
        default:
            return "tostring(" + Expression(depth - 1) + ")";
        }
    }

    // Assignments to some of the locals in scope, or none.
    std::string Assignments(const std::string& indent)
    {
        std::string out;
        for (uint32_t i = Next(3); i > 0 && !scope.empty(); --i)
            out += indent + Local() + " = " + Expression(1) + "\n";
        return out;
    }

    std::string Block(int depth, const std::string& indent, bool top = false)
    {
        size_t outer = scope.size();
        std::string out;
        for (uint32_t count = 1 + Next(4); count > 0; --count)
            out += Statement(depth, indent);
        // A return in a block of its own, so that whatever the caller writes after the block may follow.
        if (!top && Next(4) == 0)
            out += indent + (Next(2) == 0 ? "do return " + Expression(1) + ", many() end\n" : "do return many(" + Local() + ") end\n");
        scope.resize(outer);
        return out;
    }

    std::string Statement(int depth, const std::string& indent)
    {
        std::string inner = indent + "  ";
        uint32_t form = depth <= 0 ? Next(5) : Next(14);
        switch (form)
        {
        case 0:
        {
            std::string a = Name(), b = Name();
            scope.push_back(a);
            scope.push_back(b);
            return indent + "local " + a + ", " + b + "\n";
        }
        case 1:
        {
            std::string a = Name();
            std::string value = Expression(2);
            scope.push_back(a);
            return indent + "local " + a + " = " + value + "\n";
        }
        case 2:
        {
            std::string a = Name(), b = Name(), c = Name();
            std::string value = Next(2) == 0 ? "many(" + Expression(1) + ")" : "obj:m(many())";
            scope.insert(scope.end(), {a, b, c});
            return indent + "local " + a + ", " + b + ", " + c + " = " + value + "\n";
        }
        case 3:
            if (scope.size() < 2)
                return indent + "print(" + Expression(1) + ")\n";
            return indent + Local() + ", " + Local() + " = " + Expression(1) + ", many()\n";
        case 4:
            return indent + "print(" + Expression(2) + ", many(" + Expression(1) + "))\n";
        case 5:
        {
            std::string out = indent + "if " + Expression(1) + " then\n" + Assignments(inner);
            for (uint32_t i = Next(3); i > 0; --i)
                out += indent + "elseif " + Expression(1) + " then\n" + Assignments(inner) + Block(depth - 1, inner);
            if (Next(2) == 0)
                out += indent + "else\n" + Block(depth - 1, inner);
            return out + indent + "end\n";
        }
        case 6:
            return Loop(indent + "while " + Expression(1) + " do\n", indent + "end\n", depth, inner);
        case 7:
            return Loop(indent + "for i = 1, " + Expression(0) + " do\n", indent + "end\n", depth, inner);
        case 8:
            return Loop(indent + "for k, v in pairs({" + Expression(1) + ", many()}) do\n", indent + "end\n", depth, inner);
        case 9:
            return Loop(indent + "repeat\n", indent + "until " + Expression(1) + "\n", depth, inner);
        case 10:
        {
            std::string f = Name();
            scope.push_back(f);
            std::string out = indent + "local function " + f + "(n, ...)\n" + inner + "if n > 0 then return " + f +
                              "(n - 1, ...) end\n";
            scope.push_back("n");
            out += Block(depth - 1, inner);
            scope.pop_back();
            return out + inner + "return ...\n" + indent + "end\n" + indent + "print(" + f + "(3, " + Expression(1) + "))\n";
        }
        case 11:
        {
            std::string f = Name();
            std::string out = indent + "local " + f + "\n" + indent + f + " = function(...)\n";
            scope.push_back(f);
            out += Assignments(inner) + Block(depth - 1, inner) + inner + "return " + f + ", ...\n" + indent + "end\n";
            return out;
        }
        case 12:
            return indent + "do\n" + Block(depth - 1, inner) + indent + "end\n";
        default:
        {
            std::string a = Name();
            scope.push_back(a);
            return indent + "local " + a + " = {many(" + Expression(1) + ")}\n" + indent + a + "[1] += 1\n";
        }
        }
    }

    std::string Loop(const std::string& head, const std::string& tail, int depth, const std::string& inner)
    {
        bool outerLoop = inLoop;
        inLoop = true;
        std::string out = head + Assignments(inner);
        if (Next(2) == 0)
            out += inner + "if " + Expression(1) + " then break end\n";
        out += Block(depth - 1, inner);
        if (Next(2) == 0)
            out += inner + "if " + Expression(1) + " then continue end\n";
        out += Assignments(inner);
        inLoop = outerLoop;
        return out + tail;
    }
};

} // namespace

// Whatever Luau's compiler writes passes, at every level its options offer: every script
// of the tests, the examples, the sample world and the scripting reference's examples,
// programs generated in every statement and expression form, and a compile error, which the
// loader reports as a syntax error.
TEST(BytecodeCheck, WhatTheCompilerWritesPasses)
{
    std::vector<std::string> scripts = Quorvale::Test::RepositoryScriptSources();
    ASSERT_GT(scripts.size(), 20u);
    // A function longer than a jump's 16 bits: the compiler adds trampolines for its jumps.
    std::string longBody = "local x = 0\nfor i = 1, 2 do\n  if x >= 0 then\n";
    for (int i = 0; i < 40000; ++i)
        longBody += "    x = x + i\n";
    longBody += "  end\nend\nreturn x\n";
    std::vector<std::string> examples = Quorvale::Test::ReferenceExampleSources();
    ASSERT_GT(examples.size(), 20u);
    std::vector<std::string> sources = {"local x = (", "return ..."};
    sources.insert(sources.end(), scripts.begin(), scripts.end());
    sources.insert(sources.end(), examples.begin(), examples.end());
    for (uint32_t seed = 0; seed < kGeneratedPrograms; ++seed)
        sources.push_back(ProgramWriter(seed).Program());
    size_t chunks = 0;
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
                        // Only the first source is a compile error.
                        EXPECT_TRUE(bytes[0] != 0 || &source == &sources[0]) << std::string(bytes + 1, size - 1);
                        ++chunks;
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
        ++chunks;
        std::free(bytes);
    }
    RecordProperty("chunks", int(chunks));

    ScriptHost host;
    EXPECT_EQ(host.Run("local x = ("), 0);
    ASSERT_EQ(host.Errors().size(), 1u);
    EXPECT_EQ(host.Errors()[0].find("the bytecode"), std::string::npos) << host.Errors()[0];
}
