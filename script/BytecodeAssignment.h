// Lua::CheckAssignment: the check's definite-assignment pass over one function's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvale::Lua {

// One function's code as the rest of the check has already walked it: every instruction
// decodes, every jump and fast call lands on an instruction, every register is below the
// stack size, and each closure is followed by its captures.
struct FunctionCode
{
    const uint8_t* words; // codeSize words, not necessarily aligned
    uint32_t codeSize;
    uint8_t maxStackSize;
    uint8_t paramCount;
};

// Where the pass refuses the code: the instruction, and the rule in words (naming the
// register), or an empty text when the code passes.
struct AssignmentFault
{
    uint32_t pc = 0;
    char reason[160] = "";
};

// What holds at an instruction on every path to it: the registers written (a frame has at
// most 255), and the first register of the results a call or vararg read left on the stack
// top for the next reader of the top, or one of the marks below.
struct AssignmentState
{
    uint64_t written[4];
    int32_t pending;
};

// The buffers of the pass, kept by the check's thread from one function to the next.
struct AssignmentScratch
{
    std::vector<uint32_t> blockOf; // for each block's first instruction, the block's index
    std::vector<uint32_t> blockStarts;
    std::vector<uint8_t> leaders;
    std::vector<uint8_t> queued; // blocks whose entry state changed since they were last walked
    std::vector<AssignmentState> states; // on entry to each block

    size_t Capacity() const;
};

// Luau never clears a frame's registers: one the function has not written holds what last
// stood there (a returned callee's locals, what a host function pushed). Compiled code
// writes every register before it reads it; this pass proves that of the code, by a forward
// data flow over its basic blocks whose meet at a join is the intersection. Parameters are
// written at entry; a call, or anything else that makes a frame at a register, leaves
// written only its results below its function slot's frame; a reader of the stack top
// counts the results of the producer that every path to it passed, and nothing else.
bool CheckAssignment(const FunctionCode& code, AssignmentScratch& scratch, AssignmentFault& fault);

} // namespace Quorvale::Lua
