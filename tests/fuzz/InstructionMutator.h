// The bytecode target's mutator at the level of instructions: a chunk is decoded into its
// functions and their instructions, changed as code is (an opcode, an operand, an
// instruction removed, copied or swapped, a jump retargeted, a function's counts) and
// encoded again, so that the damage of two coordinated words (a removed MOVE and a CALL
// moved onto the register it copied from; a jump and a stack size) is one step away.
// Linking InstructionMutator.cpp gives a target libFuzzer's custom mutator made of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvale::Fuzz {

// Changes the chunk in data (size bytes, room for maxSize) at the level of its
// instructions, from seed; returns the new size, or 0 when the bytes do not decode as a
// chunk or the change would not fit maxSize (the byte-level mutator is then the one to use).
size_t MutateInstructions(uint8_t* data, size_t size, size_t maxSize, unsigned seed);

} // namespace Quorvale::Fuzz
