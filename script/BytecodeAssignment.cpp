// Lua::CheckAssignment: sweeps over the function's basic blocks until no block's entry
// state changes, each the intersection of what its predecessors leave. States only shrink as paths are
// added, so a read refused against a state is refused against the final one too, and the
// pass stops at the first. Its buffers belong to the check's thread; the per-block states
// are 36 bytes whatever the function's stack size.
#include "script/BytecodeAssignment.h"

#include <Luau/Bytecode.h>
#include <Luau/BytecodeUtils.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Quorvale::Lua {

namespace {

constexpr int32_t kNoResults = -1;
constexpr int32_t kMixed = -2;     // results wait on some paths in and not on others, or from other registers
constexpr int32_t kUnreached = -3; // no path in has been walked yet

// Each opcode's length in words, read once per instruction.
struct OpLengths
{
    uint8_t words[256] = {};

    OpLengths()
    {
        for (int op = 0; op < LOP__COUNT; ++op)
            words[op] = uint8_t(Luau::getOpLength(LuauOpcode(op)));
    }
};
const OpLengths kOpLengths;

class Flow
{
public:
    Flow(const FunctionCode& code, AssignmentScratch& scratch, AssignmentFault& fault)
        : code(code)
        , scratch(scratch)
        , fault(fault)
    {
    }

    bool Run()
    {
        FindBlocks();
        AssignmentState entry{};
        entry.pending = kNoResults;
        for (uint32_t reg = 0; reg < code.paramCount; ++reg)
            Set(entry, reg);
        Reach(0, entry);
        // Sweeps in the code's order: a block is mostly walked after the blocks before it,
        // so a function without loops takes one sweep and a loop one more for its way back.
        for (bool again = true; again;)
        {
            again = false;
            for (uint32_t block = 0; block < scratch.blockStarts.size(); ++block)
            {
                if (!scratch.queued[block])
                    continue;
                scratch.queued[block] = 0;
                again = true;
                if (!Walk(block))
                    return false;
            }
        }
        return true;
    }

private:
    const FunctionCode& code;
    AssignmentScratch& scratch;
    AssignmentFault& fault;

    uint32_t Word(uint32_t pc) const
    {
        uint32_t word = 0;
        std::memcpy(&word, code.words + size_t(pc) * 4, 4);
        return word;
    }

    static uint8_t Op(uint32_t word) { return uint8_t(word & 0xff); }

    // An instruction's words, a closure's captures counted with it.
    uint32_t Length(uint32_t pc, uint8_t op) const
    {
        uint32_t next = pc + kOpLengths.words[op];
        if (op == LOP_NEWCLOSURE || op == LOP_DUPCLOSURE)
        {
            while (next < code.codeSize && Op(Word(next)) == LOP_CAPTURE)
                ++next;
        }
        return next - pc;
    }

    // Where an instruction may go other than on to the next one, and whether it may go on.
    struct Exits
    {
        uint32_t target = UINT32_MAX;
        bool falls = true;
    };

    static Exits ExitsOf(uint32_t pc, uint32_t word)
    {
        uint8_t op = Op(word);
        Exits exits;
        switch (op)
        {
        case LOP_RETURN:
            exits.falls = false;
            break;
        case LOP_JUMP:
        case LOP_JUMPBACK:
        case LOP_FORGPREP:
        case LOP_FORGPREP_INEXT:
        case LOP_FORGPREP_NEXT:
            exits.target = pc + 1 + uint32_t(LUAU_INSN_D(word));
            exits.falls = false;
            break;
        case LOP_JUMPX:
            exits.target = pc + 1 + uint32_t(LUAU_INSN_E(word));
            exits.falls = false;
            break;
        case LOP_LOADB:
            // Goes on past C words, 0 being the next.
            if (LUAU_INSN_C(word) != 0)
            {
                exits.target = pc + 1 + LUAU_INSN_C(word);
                exits.falls = false;
            }
            break;
        case LOP_JUMPIF:
        case LOP_JUMPIFNOT:
        case LOP_JUMPIFEQ:
        case LOP_JUMPIFLE:
        case LOP_JUMPIFLT:
        case LOP_JUMPIFNOTEQ:
        case LOP_JUMPIFNOTLE:
        case LOP_JUMPIFNOTLT:
        case LOP_JUMPXEQKNIL:
        case LOP_JUMPXEQKB:
        case LOP_JUMPXEQKN:
        case LOP_JUMPXEQKS:
        case LOP_FORNPREP:
        case LOP_FORNLOOP:
        case LOP_FORGLOOP:
            exits.target = pc + 1 + uint32_t(LUAU_INSN_D(word));
            break;
        case LOP_FASTCALL:
        case LOP_FASTCALL1:
        case LOP_FASTCALL2:
        case LOP_FASTCALL2K:
        case LOP_FASTCALL3:
            // The fast path goes on past its CALL.
            exits.target = pc + 1 + LUAU_INSN_C(word) + 1;
            break;
        default:
            break;
        }
        return exits;
    }

    // Blocks begin at the entry, at every target, and after every instruction that may not go on.
    void FindBlocks()
    {
        std::vector<uint8_t>& leaders = scratch.leaders;
        leaders.assign(code.codeSize, 0);
        leaders[0] = 1;
        for (uint32_t pc = 0; pc < code.codeSize;)
        {
            uint32_t word = Word(pc);
            Exits exits = ExitsOf(pc, word);
            uint32_t next = pc + Length(pc, Op(word));
            // Every target is an instruction of the code but a fast path's past a CALL that ends it.
            if (exits.target < code.codeSize)
                leaders[exits.target] = 1;
            if ((exits.target != UINT32_MAX || !exits.falls) && next < code.codeSize)
                leaders[next] = 1;
            pc = next;
        }
        scratch.blockOf.assign(code.codeSize, 0);
        scratch.blockStarts.clear();
        for (uint32_t pc = 0; pc < code.codeSize; ++pc)
        {
            if (!leaders[pc])
                continue;
            scratch.blockOf[pc] = uint32_t(scratch.blockStarts.size());
            scratch.blockStarts.push_back(pc);
        }
        AssignmentState unreached{};
        unreached.pending = kUnreached;
        scratch.states.assign(scratch.blockStarts.size(), unreached);
        scratch.queued.assign(scratch.blockStarts.size(), 0);
    }

    // Meets a state into the block at target, queueing the block when its state shrank.
    void Reach(uint32_t target, const AssignmentState& state)
    {
        uint32_t block = scratch.blockOf[target];
        AssignmentState& in = scratch.states[block];
        bool changed = false;
        if (in.pending == kUnreached)
        {
            in = state;
            changed = true;
        }
        else
        {
            for (int w = 0; w < 4; ++w)
            {
                uint64_t met = in.written[w] & state.written[w];
                changed |= met != in.written[w];
                in.written[w] = met;
            }
            if (in.pending != state.pending && in.pending != kMixed)
            {
                in.pending = kMixed;
                changed = true;
            }
        }
        if (changed)
            scratch.queued[block] = 1;
    }

    bool Walk(uint32_t block)
    {
        AssignmentState state = scratch.states[block];
        for (uint32_t pc = scratch.blockStarts[block];;)
        {
            uint32_t word = Word(pc);
            if (!Step(pc, word, state))
                return false;
            if (!ExitsOf(pc, word).falls)
                return true;
            uint32_t next = pc + Length(pc, Op(word));
            // The compiler may leave code no path reaches after the last return, a loop's
            // close of its captures say; only a path that runs past the end is refused.
            if (next >= code.codeSize)
                return Fail(pc, "the code runs on past its end");
            pc = next;
            if (scratch.leaders[pc])
            {
                Reach(pc, state);
                return true;
            }
        }
    }

    [[gnu::cold, gnu::noinline]] bool Fail(uint32_t pc, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        fault.pc = pc;
        va_list args;
        va_start(args, format);
        std::vsnprintf(fault.reason, sizeof(fault.reason), format, args);
        va_end(args);
        return false;
    }

    static bool Has(const AssignmentState& state, uint32_t reg) { return (state.written[reg >> 6] >> (reg & 63)) & 1; }
    static void Set(AssignmentState& state, uint32_t reg) { state.written[reg >> 6] |= uint64_t(1) << (reg & 63); }

    // An instruction's write, after its reads have passed.
    static bool Writes(AssignmentState& state, uint32_t reg)
    {
        Set(state, reg);
        return true;
    }

    static void SetRange(AssignmentState& state, uint32_t first, uint32_t count)
    {
        for (uint32_t reg = first; reg < first + count && reg < 256; ++reg)
            Set(state, reg);
    }

    // What a frame made at first leaves above it: whatever its callee and the callee's own
    // calls wrote there.
    static void ClearFrom(AssignmentState& state, uint32_t first)
    {
        for (uint32_t w = 0; w < 4; ++w)
        {
            if (w * 64 >= first)
                state.written[w] = 0;
            else if (first < w * 64 + 64)
                state.written[w] &= (uint64_t(1) << (first - w * 64)) - 1;
        }
    }

    bool Read(uint32_t pc, const AssignmentState& state, uint32_t reg)
    {
        if (!Has(state, reg))
            return Fail(pc, "register %u is read where not every path to it has written it", reg);
        return true;
    }

    bool ReadRange(uint32_t pc, const AssignmentState& state, uint32_t first, uint32_t count)
    {
        for (uint32_t reg = first; reg < first + count; ++reg)
        {
            if (!Read(pc, state, reg))
                return false;
        }
        return true;
    }

    // A reader of the stack top from register first (and its fixed registers from fixed, below
    // the results) takes the results of the producer that every path to it passed: the top
    // stands anywhere else (the frame's end, with nothing written below it) on a path without one.
    bool Take(uint32_t pc, AssignmentState& state, uint32_t fixed, uint32_t first)
    {
        if (state.pending < 0 || first > uint32_t(state.pending))
            return Fail(pc, "the values from register %u up to the stack top are read where not every path to it leaves results there",
                        first);
        if (!ReadRange(pc, state, fixed, uint32_t(state.pending) - fixed))
            return false;
        state.pending = kNoResults;
        return true;
    }

    // A call's results, C - 1 of them or up to the top for the next reader (C of 0).
    static void Results(AssignmentState& state, uint32_t a, uint32_t c)
    {
        if (c == 0)
            state.pending = int32_t(a);
        else
            SetRange(state, a, c - 1);
    }

    bool Call(uint32_t pc, AssignmentState& state, uint32_t word)
    {
        uint32_t a = LUAU_INSN_A(word), b = LUAU_INSN_B(word), c = LUAU_INSN_C(word);
        if (b == 0 ? !Take(pc, state, a, a + 1) : !ReadRange(pc, state, a, b))
            return false;
        ClearFrom(state, a);
        Results(state, a, c);
        return true;
    }

    // A fast call reads its own arguments (the plain form, those of its CALL) and on its fast
    // path writes its CALL's results without making a frame, going on past the CALL. Inside a
    // hand-off only the plain form, whose CALL takes the results, is written by a compiler:
    // the others would leave the top below the frame, where a later frame lands on registers
    // counted as written.
    bool FastCall(uint32_t pc, AssignmentState& state, uint32_t word, uint32_t aux)
    {
        uint8_t op = Op(word);
        uint32_t callPc = pc + 1 + LUAU_INSN_C(word);
        uint32_t call = Word(callPc);
        uint32_t callA = LUAU_INSN_A(call), callB = LUAU_INSN_B(call), callC = LUAU_INSN_C(call);
        bool ok = true;
        switch (op)
        {
        case LOP_FASTCALL:
            break;
        case LOP_FASTCALL1:
        case LOP_FASTCALL2K:
            ok = Read(pc, state, LUAU_INSN_B(word));
            break;
        case LOP_FASTCALL2:
            ok = Read(pc, state, LUAU_INSN_B(word)) && Read(pc, state, aux);
            break;
        case LOP_FASTCALL3:
            ok = Read(pc, state, LUAU_INSN_B(word)) && Read(pc, state, LUAU_INSN_AUX_A(aux)) &&
                 Read(pc, state, LUAU_INSN_AUX_B(aux));
            break;
        default:
            break;
        }
        if (!ok)
            return false;
        if (state.pending != kNoResults && (op != LOP_FASTCALL || callB != 0))
            return Fail(pc, "the fast call's CALL at %u, of register %u, does not take the results waiting on the stack top",
                        callPc, callA);
        if (callPc + 1 >= code.codeSize)
            return Fail(pc, "the fast path runs on past the end of the code");
        AssignmentState fast = state;
        if (op == LOP_FASTCALL)
        {
            if (callB == 0 ? !Take(pc, fast, callA + 1, callA + 1) : !ReadRange(pc, fast, callA + 1, callB - 1))
                return false;
        }
        fast.pending = kNoResults;
        ClearFrom(fast, callA);
        Results(fast, callA, callC);
        Reach(callPc + 1, fast);
        return true;
    }

    bool Closure(uint32_t pc, AssignmentState& state, uint32_t a)
    {
        // The closure is stored before its captures are read, so a function captures itself.
        Set(state, a);
        for (uint32_t at = pc + 1; at < code.codeSize && Op(Word(at)) == LOP_CAPTURE; ++at)
        {
            uint32_t capture = Word(at);
            uint32_t type = LUAU_INSN_A(capture), reg = LUAU_INSN_B(capture);
            // A capture by reference reads nothing now, but its closure reads the register later.
            if (type == LCT_VAL && !Read(at, state, reg))
                return false;
            if (type == LCT_REF && !Has(state, reg))
                return Fail(at, "register %u is captured where not every path to it has written it", reg);
        }
        return true;
    }

    bool Step(uint32_t pc, uint32_t word, AssignmentState& state)
    {
        uint8_t op = Op(word);
        uint32_t a = LUAU_INSN_A(word), b = LUAU_INSN_B(word), c = LUAU_INSN_C(word);
        uint32_t aux = kOpLengths.words[op] == 2 ? Word(pc + 1) : 0;
        switch (op)
        {
        case LOP_NOP:
        case LOP_COVERAGE:
        case LOP_PREPVARARGS:
        case LOP_CLOSEUPVALS:
            return true;
        case LOP_JUMP:
        case LOP_JUMPBACK:
        case LOP_JUMPX:
            Reach(ExitsOf(pc, word).target, state);
            return true;
        case LOP_LOADB:
            Set(state, a);
            if (c != 0)
                Reach(pc + 1 + c, state);
            return true;
        case LOP_LOADNIL:
        case LOP_LOADN:
        case LOP_LOADK:
        case LOP_LOADKX:
        case LOP_GETGLOBAL:
        case LOP_GETUPVAL:
        case LOP_GETIMPORT:
        case LOP_NEWTABLE:
        case LOP_DUPTABLE:
            Set(state, a);
            return true;
        case LOP_MOVE:
        case LOP_NOT:
        case LOP_MINUS:
        case LOP_LENGTH:
        case LOP_GETTABLEN:
        case LOP_GETTABLEKS:
        case LOP_ADDK:
        case LOP_SUBK:
        case LOP_MULK:
        case LOP_DIVK:
        case LOP_IDIVK:
        case LOP_MODK:
        case LOP_POWK:
        case LOP_ANDK:
        case LOP_ORK:
            return Read(pc, state, b) && Writes(state, a);
        case LOP_SUBRK:
        case LOP_DIVRK:
            return Read(pc, state, c) && Writes(state, a);
        case LOP_GETTABLE:
        case LOP_ADD:
        case LOP_SUB:
        case LOP_MUL:
        case LOP_DIV:
        case LOP_IDIV:
        case LOP_MOD:
        case LOP_POW:
        case LOP_AND:
        case LOP_OR:
            return Read(pc, state, b) && Read(pc, state, c) && Writes(state, a);
        case LOP_SETGLOBAL:
        case LOP_SETUPVAL:
            return Read(pc, state, a);
        case LOP_SETTABLEN:
        case LOP_SETTABLEKS:
            return Read(pc, state, a) && Read(pc, state, b);
        case LOP_SETTABLE:
            return Read(pc, state, a) && Read(pc, state, b) && Read(pc, state, c);
        case LOP_CONCAT:
            return ReadRange(pc, state, b, c - b + 1) && Writes(state, a);
        case LOP_NEWCLOSURE:
        case LOP_DUPCLOSURE:
            return Closure(pc, state, a);
        case LOP_NAMECALL:
            return Read(pc, state, b) && Writes(state, a) && Writes(state, a + 1);
        case LOP_CALL:
            return Call(pc, state, word);
        case LOP_RETURN:
            return b == 0 ? Take(pc, state, a, a) : ReadRange(pc, state, a, b - 1);
        case LOP_SETLIST:
            if (!Read(pc, state, a))
                return false;
            if (c == 0)
                return Take(pc, state, b, b);
            return ReadRange(pc, state, b, c - 1);
        case LOP_GETVARARGS:
            // Up to the top, the varargs there are; above them, what was.
            if (b == 0)
            {
                ClearFrom(state, a);
                state.pending = int32_t(a);
            }
            else
                SetRange(state, a, b - 1);
            return true;
        case LOP_JUMPIF:
        case LOP_JUMPIFNOT:
        case LOP_JUMPXEQKNIL:
        case LOP_JUMPXEQKB:
        case LOP_JUMPXEQKN:
        case LOP_JUMPXEQKS:
            if (!Read(pc, state, a))
                return false;
            Reach(pc + 1 + uint32_t(LUAU_INSN_D(word)), state);
            return true;
        case LOP_JUMPIFEQ:
        case LOP_JUMPIFLE:
        case LOP_JUMPIFLT:
        case LOP_JUMPIFNOTEQ:
        case LOP_JUMPIFNOTLE:
        case LOP_JUMPIFNOTLT:
            if (!Read(pc, state, a) || !Read(pc, state, aux))
                return false;
            Reach(pc + 1 + uint32_t(LUAU_INSN_D(word)), state);
            return true;
        case LOP_FORNPREP:
        case LOP_FORNLOOP:
            // [limit, step, index]
            if (!ReadRange(pc, state, a, 3))
                return false;
            Reach(pc + 1 + uint32_t(LUAU_INSN_D(word)), state);
            return true;
        case LOP_FORGPREP:
        case LOP_FORGPREP_INEXT:
        case LOP_FORGPREP_NEXT:
            // [generator, state, index]; an __iter call makes its frame at the generator.
            if (!ReadRange(pc, state, a, 3))
                return false;
            ClearFrom(state, a + 3);
            Reach(pc + 1 + uint32_t(LUAU_INSN_D(word)), state);
            return true;
        case LOP_FORGLOOP:
        {
            // A generator function's frame is made above the loop's state; the variables are
            // written only on the way back into the body.
            if (!ReadRange(pc, state, a, 3))
                return false;
            ClearFrom(state, a + 3);
            AssignmentState body = state;
            SetRange(body, a + 3, aux & 0xff);
            Reach(pc + 1 + uint32_t(LUAU_INSN_D(word)), body);
            return true;
        }
        case LOP_FASTCALL:
        case LOP_FASTCALL1:
        case LOP_FASTCALL2:
        case LOP_FASTCALL2K:
        case LOP_FASTCALL3:
            return FastCall(pc, state, word, aux);
        default:
            return Fail(pc, "opcode %u has no rule of assignment", op);
        }
    }
};

} // namespace

size_t AssignmentScratch::Capacity() const
{
    return blockOf.capacity() + blockStarts.capacity() + leaders.capacity() + queued.capacity() + states.capacity();
}

bool CheckAssignment(const FunctionCode& code, AssignmentScratch& scratch, AssignmentFault& fault)
{
    return Flow(code, scratch, fault).Run();
}

} // namespace Quorvale::Lua
