// Decodes a chunk as Luau's loader lays one out, keeping the bytes around each function's
// code as they stand; only the code and the counts in the function's head are changed.
// Instructions keep their jumps as targets (instruction indexes), so a removed, copied or
// moved instruction leaves every other jump landing where it did. When the code's length
// changes, the function's line and debug information and its type information (which
// count instructions) are dropped, as a compiler at the lowest debug level writes them.
#include "tests/fuzz/InstructionMutator.h"

#include <Luau/Bytecode.h>
#include <Luau/BytecodeUtils.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Quorvale::Fuzz {

namespace {

struct Instruction
{
    uint32_t word = 0;
    uint32_t aux = 0;
    int words = 1;
    int target = -1; // the index of the instruction a jump or a fast call's skip lands on
};

struct Function
{
    uint8_t maxStackSize = 0, parameters = 0, upvalues = 0, vararg = 0;
    std::string flagsAndTypes; // the flags byte and the type information, as read
    std::vector<Instruction> code;
    std::string middle;    // constants, children, the line defined and the name, as read
    std::string lineInfo;  // the flag and what follows it
    std::string debugInfo; // the flag and what follows it
    bool resized = false;
};

struct Chunk
{
    std::string head; // the version, the strings and the userdata type names
    uint8_t version = 0;
    std::vector<Function> functions;
    std::string tail; // the main function's index
};

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool ok = true;
    size_t offset = 0;

    uint8_t Byte()
    {
        if (offset >= size)
            return ok = false, 0;
        return data[offset++];
    }
    uint32_t VarInt()
    {
        uint32_t value = 0;
        for (int shift = 0; shift < 35 && ok; shift += 7)
        {
            uint8_t byte = Byte();
            value |= uint32_t(byte & 127) << shift;
            if (!(byte & 128))
                return value;
        }
        ok = false;
        return 0;
    }
    void Skip(size_t count)
    {
        if (count > size - offset)
            ok = false;
        else
            offset += count;
    }
    uint32_t Word()
    {
        uint32_t word = 0;
        if (size - offset < 4)
            return ok = false, 0;
        std::memcpy(&word, data + offset, 4);
        offset += 4;
        return word;
    }
    std::string Since(size_t start) const { return std::string(reinterpret_cast<const char*>(data) + start, offset - start); }

private:
    const uint8_t* data;
    size_t size;
};

// An opcode past Luau's is no LuauOpcode: such a word is one word long and jumps nowhere.
bool Known(uint32_t word)
{
    return LUAU_INSN_OP(word) < LOP__COUNT;
}

int Length(uint32_t word)
{
    return Known(word) ? std::max(1, Luau::getOpLength(LuauOpcode(LUAU_INSN_OP(word)))) : 1;
}

int TargetOf(uint32_t word, uint32_t pc)
{
    if (!Known(word))
        return -1;
    LuauOpcode op = LuauOpcode(LUAU_INSN_OP(word));
    if (Luau::isJumpD(op))
        return int(pc + 1 + LUAU_INSN_D(word));
    if (Luau::isFastCall(op) || op == LOP_LOADB)
        return int(pc + 1 + LUAU_INSN_C(word));
    if (op == LOP_JUMPX)
        return int(pc + 1 + LUAU_INSN_E(word));
    return -1;
}

bool Decode(const uint8_t* data, size_t size, Chunk& chunk)
{
    Reader in(data, size);
    chunk.version = in.Byte();
    if (!in.ok || chunk.version < LBC_VERSION_MIN || chunk.version > LBC_VERSION_MAX)
        return false;
    uint8_t typesVersion = chunk.version >= 4 ? in.Byte() : 0;
    uint32_t strings = in.VarInt();
    for (uint32_t i = 0; i < strings && in.ok; ++i)
        in.Skip(in.VarInt());
    if (typesVersion == 3)
        while (in.ok && in.Byte() != 0)
            in.VarInt();
    chunk.head = in.Since(0);
    uint32_t count = in.VarInt();
    if (!in.ok || count > size)
        return false;
    chunk.functions.resize(count);
    for (Function& f : chunk.functions)
    {
        f.maxStackSize = in.Byte();
        f.parameters = in.Byte();
        f.upvalues = in.Byte();
        f.vararg = in.Byte();
        size_t start = in.offset;
        if (chunk.version >= 4)
        {
            in.Byte();
            in.Skip(in.VarInt());
        }
        f.flagsAndTypes = in.Since(start);
        uint32_t words = in.VarInt();
        if (!in.ok || words > (size - in.offset) / 4)
            return false;
        std::vector<uint32_t> code(words);
        for (uint32_t& word : code)
            word = in.Word();
        std::vector<int> indexOf(words + 1, -1);
        for (uint32_t pc = 0; pc < words;)
        {
            Instruction insn;
            insn.word = code[pc];
            insn.words = Length(insn.word);
            if (insn.words == 2)
                insn.aux = pc + 1 < words ? code[pc + 1] : 0;
            insn.target = TargetOf(insn.word, pc);
            indexOf[pc] = int(f.code.size());
            f.code.push_back(insn);
            pc += uint32_t(insn.words);
        }
        indexOf[words] = int(f.code.size());
        // Targets as instruction indexes; one inside an instruction or outside the code stays unmapped.
        for (Instruction& insn : f.code)
            insn.target = insn.target >= 0 && uint32_t(insn.target) <= words ? indexOf[size_t(insn.target)] : -1;

        start = in.offset;
        uint32_t constants = in.VarInt();
        for (uint32_t j = 0; j < constants && in.ok; ++j)
        {
            switch (in.Byte())
            {
            case LBC_CONSTANT_NIL:
                break;
            case LBC_CONSTANT_BOOLEAN:
                in.Skip(1);
                break;
            case LBC_CONSTANT_NUMBER:
                in.Skip(8);
                break;
            case LBC_CONSTANT_VECTOR:
                in.Skip(16);
                break;
            case LBC_CONSTANT_STRING:
            case LBC_CONSTANT_CLOSURE:
                in.VarInt();
                break;
            case LBC_CONSTANT_IMPORT:
                in.Skip(4);
                break;
            case LBC_CONSTANT_TABLE:
            {
                uint32_t keys = in.VarInt();
                for (uint32_t i = 0; i < keys && in.ok; ++i)
                    in.VarInt();
                break;
            }
            case LBC_CONSTANT_TABLE_WITH_CONSTANTS:
            {
                uint32_t keys = in.VarInt();
                for (uint32_t i = 0; i < keys && in.ok; ++i)
                    in.VarInt(), in.Skip(4);
                break;
            }
            case LBC_CONSTANT_INTEGER:
                in.Skip(1);
                for (int i = 0; i < 10 && in.ok && (in.Byte() & 128); ++i)
                {
                }
                break;
            default:
                return false;
            }
        }
        uint32_t children = in.VarInt();
        for (uint32_t j = 0; j < children && in.ok; ++j)
            in.VarInt();
        in.VarInt(); // the line defined
        in.VarInt(); // the name
        f.middle = in.Since(start);

        start = in.offset;
        if (in.Byte())
        {
            uint8_t gapLog2 = in.Byte();
            if (gapLog2 > 31)
                return false;
            in.Skip(words);
            in.Skip((words == 0 ? 0 : ((words - 1) >> gapLog2) + 1) * 4);
        }
        f.lineInfo = in.Since(start);

        start = in.offset;
        if (in.Byte())
        {
            uint32_t locals = in.VarInt();
            for (uint32_t j = 0; j < locals && in.ok; ++j)
                in.VarInt(), in.VarInt(), in.VarInt(), in.Byte();
            uint32_t names = in.VarInt();
            for (uint32_t j = 0; j < names && in.ok; ++j)
                in.VarInt();
        }
        f.debugInfo = in.Since(start);
        if (!in.ok)
            return false;
    }
    size_t start = in.offset;
    in.VarInt();
    chunk.tail = in.Since(start);
    return in.ok;
}

void PutVarInt(std::string& out, uint32_t value)
{
    do
    {
        out += char((value & 127) | (value > 127 ? 128 : 0));
        value >>= 7;
    } while (value != 0);
}

void PutWord(std::string& out, uint32_t word)
{
    out.append(reinterpret_cast<const char*>(&word), 4);
}

// Writes a jump's offset to its target anew; an offset its field cannot hold is left as it was.
uint32_t WithTarget(uint32_t word, int32_t offset)
{
    if (!Known(word))
        return word;
    LuauOpcode op = LuauOpcode(LUAU_INSN_OP(word));
    if (Luau::isJumpD(op) && offset >= INT16_MIN && offset <= INT16_MAX)
        return (word & 0xffff) | uint32_t(uint16_t(offset)) << 16;
    if ((Luau::isFastCall(op) || op == LOP_LOADB) && offset >= 0 && offset <= 255)
        return (word & 0x00ffffff) | uint32_t(offset) << 24;
    if (op == LOP_JUMPX && offset >= -(1 << 23) && offset < (1 << 23))
        return (word & 0xff) | uint32_t(offset) << 8;
    return word;
}

std::string Encode(const Chunk& chunk)
{
    std::string out = chunk.head;
    PutVarInt(out, uint32_t(chunk.functions.size()));
    for (const Function& f : chunk.functions)
    {
        out += char(f.maxStackSize);
        out += char(f.parameters);
        out += char(f.upvalues);
        out += char(f.vararg);
        if (!f.resized || chunk.version < 4)
            out += f.flagsAndTypes;
        else
            out += std::string(1, f.flagsAndTypes[0]) + '\0';
        std::vector<uint32_t> pcs(f.code.size() + 1, 0);
        for (size_t i = 0; i < f.code.size(); ++i)
            pcs[i + 1] = pcs[i] + uint32_t(f.code[i].words);
        PutVarInt(out, pcs.back());
        for (size_t i = 0; i < f.code.size(); ++i)
        {
            const Instruction& insn = f.code[i];
            uint32_t word = insn.word;
            if (insn.target >= 0)
                word = WithTarget(word, int32_t(pcs[size_t(std::min<size_t>(insn.target, f.code.size()))]) - int32_t(pcs[i]) - 1);
            PutWord(out, word);
            if (insn.words == 2)
                PutWord(out, insn.aux);
        }
        out += f.middle;
        out += f.resized ? std::string(1, '\0') : f.lineInfo;
        out += f.resized ? std::string(1, '\0') : f.debugInfo;
    }
    return out + chunk.tail;
}

// The opcodes a compiler writes, to change one into another.
constexpr LuauOpcode kOpcodes[] = {
    LOP_NOP, LOP_LOADNIL, LOP_LOADB, LOP_LOADN, LOP_LOADK, LOP_MOVE, LOP_GETGLOBAL, LOP_SETGLOBAL, LOP_GETUPVAL,
    LOP_SETUPVAL, LOP_CLOSEUPVALS, LOP_GETIMPORT, LOP_GETTABLE, LOP_SETTABLE, LOP_GETTABLEKS, LOP_SETTABLEKS,
    LOP_GETTABLEN, LOP_SETTABLEN, LOP_NEWCLOSURE, LOP_NAMECALL, LOP_CALL, LOP_RETURN, LOP_JUMP, LOP_JUMPBACK,
    LOP_JUMPIF, LOP_JUMPIFNOT, LOP_JUMPIFEQ, LOP_JUMPIFLE, LOP_JUMPIFLT, LOP_JUMPIFNOTEQ, LOP_JUMPIFNOTLE,
    LOP_JUMPIFNOTLT, LOP_ADD, LOP_SUB, LOP_MUL, LOP_DIV, LOP_MOD, LOP_POW, LOP_ADDK, LOP_SUBK, LOP_MULK, LOP_DIVK,
    LOP_MODK, LOP_POWK, LOP_AND, LOP_OR, LOP_ANDK, LOP_ORK, LOP_CONCAT, LOP_NOT, LOP_MINUS, LOP_LENGTH, LOP_NEWTABLE,
    LOP_DUPTABLE, LOP_SETLIST, LOP_FORNPREP, LOP_FORNLOOP, LOP_FORGLOOP, LOP_FORGPREP_INEXT, LOP_FASTCALL3,
    LOP_FORGPREP_NEXT, LOP_GETVARARGS, LOP_DUPCLOSURE, LOP_PREPVARARGS, LOP_LOADKX, LOP_JUMPX, LOP_FASTCALL,
    LOP_COVERAGE, LOP_CAPTURE, LOP_SUBRK, LOP_DIVRK, LOP_FASTCALL1, LOP_FASTCALL2, LOP_FASTCALL2K, LOP_FORGPREP,
    LOP_JUMPXEQKNIL, LOP_JUMPXEQKB, LOP_JUMPXEQKN, LOP_JUMPXEQKS, LOP_IDIV, LOP_IDIVK,
};

// A small change to a byte field most of the time, as damage near what was there is the most telling.
uint8_t NearOrAny(uint8_t value, std::minstd_rand& random)
{
    switch (random() % 4)
    {
    case 0:
        return uint8_t(random());
    case 1:
        return uint8_t(value - 1);
    default:
        return uint8_t(value + 1 + random() % 3);
    }
}

// One change to function f; false when f offers nothing to change that way.
bool Change(Function& f, std::minstd_rand& random)
{
    std::vector<Instruction>& code = f.code;
    size_t n = code.size();
    size_t i = n == 0 ? 0 : random() % n;
    switch (random() % 8)
    {
    case 0: // an opcode, its length and jump kept apart from the new one's
    {
        if (n == 0)
            return false;
        LuauOpcode op = kOpcodes[random() % std::size(kOpcodes)];
        Instruction& insn = code[i];
        int words = Length(op);
        insn.word = (insn.word & ~0xffu) | op;
        insn.target = -1;
        f.resized = f.resized || words != insn.words;
        insn.words = words;
        return true;
    }
    case 1: // an operand: A, B, C or the auxiliary word
    {
        if (n == 0)
            return false;
        Instruction& insn = code[i];
        int field = int(random() % (insn.words == 2 ? 4 : 3));
        if (field == 3)
        {
            insn.aux = random() % 2 ? insn.aux + 1 - 2 * (random() % 2) : uint32_t(random() % 256);
            return true;
        }
        int shift = 8 * (field + 1);
        uint8_t value = NearOrAny(uint8_t(insn.word >> shift), random);
        insn.word = (insn.word & ~(0xffu << shift)) | uint32_t(value) << shift;
        insn.target = field >= 1 ? -1 : insn.target; // B and C hold a jump's offset, so it is now as written
        return true;
    }
    case 2: // an instruction removed; a MOVE's readers after it read its source instead
    {
        if (n < 2)
            return false;
        uint32_t removed = code[i].word;
        code.erase(code.begin() + long(i));
        for (Instruction& insn : code)
            if (insn.target > int(i))
                insn.target--;
        if (Known(removed) && LUAU_INSN_OP(removed) == LOP_MOVE)
        {
            uint32_t to = LUAU_INSN_A(removed), from = LUAU_INSN_B(removed);
            for (size_t k = i; k < std::min(code.size(), i + 4); ++k)
                for (int shift : {8, 16, 24})
                    if (((code[k].word >> shift) & 0xff) == to)
                        code[k].word = (code[k].word & ~(0xffu << shift)) | from << shift;
        }
        f.resized = true;
        return true;
    }
    case 3: // an instruction copied to another place
    {
        if (n == 0)
            return false;
        size_t to = random() % (n + 1);
        Instruction copy = code[i];
        for (Instruction& insn : code)
            if (insn.target >= int(to))
                insn.target++;
        if (copy.target >= int(to))
            copy.target++;
        code.insert(code.begin() + long(to), copy);
        f.resized = true;
        return true;
    }
    case 4: // two instructions swapped, each keeping where its jump lands
    {
        if (n < 2)
            return false;
        size_t j = random() % 4 == 0 ? random() % n : std::min(n - 1, i + 1);
        std::swap(code[i], code[j]);
        for (Instruction& insn : code)
            if (insn.target == int(i) || insn.target == int(j))
                insn.target = insn.target == int(i) ? int(j) : int(i);
        f.resized = f.resized || code[i].words != code[j].words;
        return true;
    }
    case 5: // a jump or a fast call's skip retargeted
    {
        std::vector<size_t> jumps;
        for (size_t k = 0; k < n; ++k)
            if (code[k].target >= 0)
                jumps.push_back(k);
        if (jumps.empty())
            return false;
        Instruction& insn = code[jumps[random() % jumps.size()]];
        int to = random() % 2 ? insn.target + int(random() % 5) - 2 : int(random() % n);
        insn.target = std::clamp(to, 0, int(n) - 1);
        return true;
    }
    case 6: // the stack size
        f.maxStackSize = NearOrAny(f.maxStackSize, random);
        return true;
    default: // the parameter or upvalue count, or whether it takes varargs
        if (random() % 4 == 0)
            f.vararg = !f.vararg;
        else if (random() % 2)
            f.parameters = NearOrAny(f.parameters, random);
        else
            f.upvalues = NearOrAny(f.upvalues, random);
        return true;
    }
}

} // namespace

size_t MutateInstructions(uint8_t* data, size_t size, size_t maxSize, unsigned seed)
{
    Chunk chunk;
    if (!Decode(data, size, chunk) || chunk.functions.empty())
        return 0;
    std::minstd_rand random(seed | 1);
    // One to four changes, each to a function of its own choosing: two coordinated changes
    // are as likely as one of them alone is in a byte-level step.
    int changes = 1 + int(random() % 4);
    bool changed = false;
    for (int attempt = 0; attempt < 16 && changes > 0; ++attempt)
    {
        if (Change(chunk.functions[random() % chunk.functions.size()], random))
        {
            changed = true;
            --changes;
        }
    }
    if (!changed)
        return 0;
    std::string out = Encode(chunk);
    if (out.size() > maxSize)
        return 0;
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace Quorvale::Fuzz

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// A target that links this file mutates by instructions half the time and by bytes the
// other half, and by bytes whenever the input does not decode as a chunk.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    if (seed % 2 == 0)
    {
        if (size_t mutated = Quorvale::Fuzz::MutateInstructions(data, size, maxSize, seed >> 1))
            return mutated;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
