// Lua::CheckByteCode: one linear walk of a chunk in the loader's order, each function's
// code walked once in the interpreter's. The buffers it keeps (each function's constant
// kinds, children, instruction starts and forward targets) are reused across checks on a
// thread, so a check allocates nothing per instruction, nor per chunk once warm; a reason
// text is made only when the chunk fails.
#include "script/BytecodeCheck.h"

#include "script/BytecodeAssignment.h"
#include "script/ThreadScratch.h"

#include <Luau/Bytecode.h>
#include <Luau/BytecodeUtils.h>

#include "lbuiltins.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Quorvale::Lua {

namespace {

// The interpreter's own limit on a table's array and hash parts: a larger size hint or list
// index fails in the VM anyway, and a bound keeps the index arithmetic inside an int.
constexpr uint32_t kTableSizeLimit = 1u << 26;
constexpr uint32_t kTableSizeLog2Limit = 26;

// A loaded constant slot that is not yet filled reads as nil, so what a constant refers to
// (an import's names, a table's keys) must come before it.
constexpr uint8_t kNoKind = 0xff;

// No results wait on the stack top for the instruction that takes them.
constexpr int32_t kNoResults = -1;

const char* const kOpcodeNames[] = {
    "NOP", "BREAK", "LOADNIL", "LOADB", "LOADN", "LOADK", "MOVE", "GETGLOBAL", "SETGLOBAL", "GETUPVAL", "SETUPVAL",
    "CLOSEUPVALS", "GETIMPORT", "GETTABLE", "SETTABLE", "GETTABLEKS", "SETTABLEKS", "GETTABLEN", "SETTABLEN",
    "NEWCLOSURE", "NAMECALL", "CALL", "RETURN", "JUMP", "JUMPBACK", "JUMPIF", "JUMPIFNOT", "JUMPIFEQ", "JUMPIFLE",
    "JUMPIFLT", "JUMPIFNOTEQ", "JUMPIFNOTLE", "JUMPIFNOTLT", "ADD", "SUB", "MUL", "DIV", "MOD", "POW", "ADDK", "SUBK",
    "MULK", "DIVK", "MODK", "POWK", "AND", "OR", "ANDK", "ORK", "CONCAT", "NOT", "MINUS", "LENGTH", "NEWTABLE",
    "DUPTABLE", "SETLIST", "FORNPREP", "FORNLOOP", "FORGLOOP", "FORGPREP_INEXT", "FASTCALL3", "FORGPREP_NEXT",
    "NATIVECALL", "GETVARARGS", "DUPCLOSURE", "PREPVARARGS", "LOADKX", "JUMPX", "FASTCALL", "COVERAGE", "CAPTURE",
    "SUBRK", "DIVRK", "FASTCALL1", "FASTCALL2", "FASTCALL2K", "FORGPREP", "JUMPXEQKNIL", "JUMPXEQKB", "JUMPXEQKN",
    "JUMPXEQKS", "IDIV", "IDIVK", "GETUDATAKS", "SETUDATAKS", "NAMECALLUDATA",
};
static_assert(std::size(kOpcodeNames) == LOP__COUNT, "one name per opcode");

const char* KindName(uint8_t kind)
{
    switch (kind)
    {
    case LBC_CONSTANT_NIL:
        return "nil";
    case LBC_CONSTANT_BOOLEAN:
        return "a boolean";
    case LBC_CONSTANT_NUMBER:
        return "a number";
    case LBC_CONSTANT_STRING:
        return "a string";
    case LBC_CONSTANT_IMPORT:
        return "an import";
    case LBC_CONSTANT_TABLE:
    case LBC_CONSTANT_TABLE_WITH_CONSTANTS:
        return "a table";
    case LBC_CONSTANT_CLOSURE:
        return "a closure";
    case LBC_CONSTANT_VECTOR:
        return "a vector";
    case LBC_CONSTANT_INTEGER:
        return "an integer";
    default:
        return "not yet loaded";
    }
}

// What an instruction may read from the constant table.
enum class Need
{
    Value,  // anything a register may hold as it stands: nil, boolean, number, vector, string, integer
    Number,
    String, // a key, a global's or a method's name
    Import,
    Table,
    Closure,
};

bool KindFits(uint8_t kind, Need need)
{
    switch (need)
    {
    case Need::Value:
        return kind == LBC_CONSTANT_NIL || kind == LBC_CONSTANT_BOOLEAN || kind == LBC_CONSTANT_NUMBER ||
               kind == LBC_CONSTANT_VECTOR || kind == LBC_CONSTANT_STRING || kind == LBC_CONSTANT_INTEGER;
    case Need::Number:
        return kind == LBC_CONSTANT_NUMBER;
    case Need::String:
        return kind == LBC_CONSTANT_STRING;
    case Need::Import:
        return kind == LBC_CONSTANT_IMPORT;
    case Need::Table:
        return kind == LBC_CONSTANT_TABLE || kind == LBC_CONSTANT_TABLE_WITH_CONSTANTS;
    case Need::Closure:
        return kind == LBC_CONSTANT_CLOSURE;
    }
    return false;
}

const char* NeedName(Need need)
{
    switch (need)
    {
    case Need::Value:
        return "a plain value";
    case Need::Number:
        return "a number";
    case Need::String:
        return "a string key";
    case Need::Import:
        return "an import";
    case Need::Table:
        return "a table";
    case Need::Closure:
        return "a closure";
    }
    return "";
}

// Each opcode's length in words, 0 for what no compiler writes: unknown opcodes, and those
// only the VM writes (a breakpoint, native entry and the userdata field forms). A CAPTURE
// is read only with the closure before it.
struct OpLengths
{
    uint8_t words[256] = {};

    OpLengths()
    {
        for (int op = 0; op < LOP__COUNT; ++op)
            words[op] = uint8_t(Luau::getOpLength(LuauOpcode(op)));
        for (int op : {LOP_BREAK, LOP_NATIVECALL, LOP_GETUDATAKS, LOP_SETUDATAKS, LOP_NAMECALLUDATA})
            words[op] = 0;
    }
};
const OpLengths kOpLengths;

// Instructions at which the interpreter calls the host's interrupt: every loop passes one.
bool Interrupts(uint8_t op)
{
    return op == LOP_JUMPBACK || op == LOP_JUMPX || op == LOP_FORNLOOP || op == LOP_FORGLOOP || op == LOP_CALL ||
           op == LOP_RETURN;
}

// A jump or a fast call's skip: the instruction and the word it goes to.
struct Target
{
    uint32_t from;
    uint32_t to;
};

// What the walk keeps per chunk and per function, reused by every check on a thread so
// that a check allocates nothing once the thread has seen a chunk of its size.
struct Scratch
{
    std::vector<uint8_t> upvalueCounts;    // of each function loaded so far
    std::vector<uint8_t> constantKinds;    // of the function being walked
    std::vector<uint32_t> closureFunctions; // for each closure constant, the function it makes
    std::vector<uint32_t> children;
    std::vector<uint8_t> starts; // 1 where an instruction begins, captures counted with their closure
    std::vector<Target> forwardTargets;
    AssignmentScratch assignment;

    // A rare huge chunk does not keep its buffers for the thread's life.
    void Trim()
    {
        constexpr size_t kKept = 1 << 16;
        if (upvalueCounts.capacity() > kKept || constantKinds.capacity() > kKept || closureFunctions.capacity() > kKept ||
            children.capacity() > kKept || starts.capacity() > kKept || forwardTargets.capacity() > kKept ||
            assignment.Capacity() > 4 * kKept)
            *this = Scratch();
    }
};

class Checker
{
public:
    Checker(const char* data, size_t size, Scratch& scratch)
        : data(reinterpret_cast<const uint8_t*>(data))
        , size(size)
        , upvalueCounts(scratch.upvalueCounts)
        , constantKinds(scratch.constantKinds)
        , closureFunctions(scratch.closureFunctions)
        , children(scratch.children)
        , starts(scratch.starts)
        , forwardTargets(scratch.forwardTargets)
        , assignment(scratch.assignment)
    {
    }

    std::string Run()
    {
        Chunk();
        return std::move(failure);
    }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
    std::string failure;

    uint8_t version = 0;
    uint8_t typesVersion = 0;
    uint32_t stringCount = 0;
    std::vector<uint8_t>& upvalueCounts;

    // The function being walked.
    int64_t function = -1;
    int64_t instruction = -1;
    uint8_t maxStackSize = 0;
    uint8_t paramCount = 0;
    uint8_t upvalueCount = 0;
    bool isVararg = false;
    size_t codeOffset = 0;
    uint32_t codeSize = 0;
    std::vector<uint8_t>& constantKinds;
    std::vector<uint32_t>& closureFunctions;
    std::vector<uint32_t>& children;
    std::vector<uint8_t>& starts;
    std::vector<Target>& forwardTargets; // jumps and fast calls to check once every start is known
    AssignmentScratch& assignment;
    uint32_t fastCallReach = 0;          // the furthest skip of the fast calls walked so far

    // Failing: the first reason is kept, prefixed with where it was found.
    [[gnu::cold, gnu::noinline]] bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!failure.empty())
            return false;
        char where[96] = "";
        if (function >= 0 && instruction >= 0)
        {
            uint8_t op = uint8_t(Word(uint32_t(instruction)) & 0xff);
            std::snprintf(where, sizeof(where), "function %lld, instruction %lld (%s): ", static_cast<long long>(function),
                          static_cast<long long>(instruction), op < LOP__COUNT ? kOpcodeNames[op] : "?");
        }
        else if (function >= 0)
            std::snprintf(where, sizeof(where), "function %lld: ", static_cast<long long>(function));
        char reason[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(reason, sizeof(reason), format, args);
        va_end(args);
        failure = std::string(where) + reason;
        return false;
    }

    // --- Reading, exactly as the loader reads ---

    size_t Left() const { return size - offset; }

    bool Skip(size_t count, const char* what)
    {
        if (count > Left())
            return Fail("%s needs %zu bytes where %zu are left", what, count, Left());
        offset += count;
        return true;
    }

    bool Byte(uint8_t& out, const char* what)
    {
        if (Left() < 1)
            return Fail("the chunk ends inside %s", what);
        out = data[offset++];
        return true;
    }

    // The loader shifts each 7-bit group into an unsigned int: a sixth group would shift past it.
    bool VarInt(uint32_t& out, const char* what)
    {
        uint64_t value = 0;
        for (int group = 0; group < 5; ++group)
        {
            uint8_t byte = 0;
            if (!Byte(byte, what))
                return false;
            value |= uint64_t(byte & 127) << (7 * group);
            if ((byte & 128) == 0)
            {
                out = uint32_t(value);
                return true;
            }
        }
        return Fail("%s runs past five bytes", what);
    }

    bool VarInt64(const char* what)
    {
        for (int group = 0; group < 10; ++group)
        {
            uint8_t byte = 0;
            if (!Byte(byte, what))
                return false;
            if ((byte & 128) == 0)
                return true;
        }
        return Fail("%s runs past ten bytes", what);
    }

    // A count of entries each taking at least bytesEach: the loader allocates for it first.
    bool Count(uint32_t& out, size_t bytesEach, const char* what)
    {
        if (!VarInt(out, what))
            return false;
        if (out > Left() / bytesEach)
            return Fail("the count of %s, %u, is larger than the %zu bytes left can hold", what, out, Left());
        return true;
    }

    // A string table reference: 0 is no string, which only some fields allow.
    bool String(bool optional, const char* what)
    {
        uint32_t id = 0;
        if (!VarInt(id, what))
            return false;
        if (id == 0 && !optional)
            return Fail("%s names no string", what);
        if (id > stringCount)
            return Fail("string index %u of %s is past the string table (%u strings)", id, what, stringCount);
        return true;
    }

    // --- The chunk ---

    bool Chunk()
    {
        if (!Byte(version, "the version"))
            return false;
        // The compiler's encoded error: the rest is its message, which the loader reports.
        if (version == 0)
            return true;
        if (version < LBC_VERSION_MIN || version > LBC_VERSION_MAX)
            return Fail("bytecode version %u is not one the loader reads (%d to %d)", version, LBC_VERSION_MIN, LBC_VERSION_MAX);
        if (version >= 4)
        {
            if (!Byte(typesVersion, "the type information version"))
                return false;
            if (typesVersion < LBC_TYPE_VERSION_MIN || typesVersion > LBC_TYPE_VERSION_MAX)
                return Fail("type information version %u is not one the loader reads (%d to %d)", typesVersion,
                            LBC_TYPE_VERSION_MIN, LBC_TYPE_VERSION_MAX);
        }
        if (!Count(stringCount, 1, "strings"))
            return false;
        for (uint32_t i = 0; i < stringCount; ++i)
        {
            uint32_t length = 0;
            if (!Count(length, 1, "a string's bytes"))
                return false;
            offset += length;
        }
        if (typesVersion == 3 && !UserdataTypeNames())
            return false;
        uint32_t functionCount = 0;
        if (!Count(functionCount, 1, "functions"))
            return false;
        upvalueCounts.assign(functionCount, 0);
        for (uint32_t i = 0; i < functionCount; ++i)
        {
            function = i;
            if (!Function())
                return false;
        }
        function = -1;
        uint32_t mainId = 0;
        if (!VarInt(mainId, "the main function's index"))
            return false;
        if (mainId >= functionCount)
            return Fail("the main function's index %u is past the function table (%u functions)", mainId, functionCount);
        // The chunk's closure is made with no upvalues.
        if (upvalueCounts[mainId] != 0)
            return Fail("the main function %u has %u upvalues where it can have none", mainId, upvalueCounts[mainId]);
        return true;
    }

    bool UserdataTypeNames()
    {
        uint8_t index = 0;
        if (!Byte(index, "the userdata type names"))
            return false;
        while (index != 0)
        {
            if (!String(false, "a userdata type name") || !Byte(index, "the userdata type names"))
                return false;
        }
        return true;
    }

    // --- One function ---

    bool Function()
    {
        uint8_t flags = 0;
        if (!Byte(maxStackSize, "a function's stack size") || !Byte(paramCount, "a function's parameter count") ||
            !Byte(upvalueCount, "a function's upvalue count"))
            return false;
        uint8_t vararg = 0;
        if (!Byte(vararg, "a function's vararg flag"))
            return false;
        isVararg = vararg != 0;
        upvalueCounts[size_t(function)] = upvalueCount;
        // A call fills every parameter in the frame the stack size reserves.
        if (paramCount > maxStackSize)
            return Fail("%u parameters do not fit the stack size %u", paramCount, maxStackSize);
        if (version >= 4 && (!Byte(flags, "a function's flags") || !TypeInfo()))
            return false;

        if (!Count(codeSize, 4, "instructions"))
            return false;
        codeOffset = offset;
        offset += size_t(codeSize) * 4;

        uint32_t constantCount = 0;
        if (!Count(constantCount, 1, "constants"))
            return false;
        constantKinds.assign(constantCount, kNoKind);
        closureFunctions.assign(constantCount, 0);
        for (uint32_t j = 0; j < constantCount; ++j)
        {
            if (!LoadConstant(j))
                return false;
        }

        uint32_t childCount = 0;
        if (!Count(childCount, 1, "child functions"))
            return false;
        children.resize(childCount);
        for (uint32_t j = 0; j < childCount; ++j)
        {
            if (!VarInt(children[j], "a child function's index") || !Loaded(children[j], "child function"))
                return false;
        }

        uint32_t lineDefined = 0;
        if (!VarInt(lineDefined, "the line a function is defined on") || !String(true, "a function's name") ||
            !LineInfo() || !DebugInfo())
            return false;
        return Code();
    }

    // A function refers only to functions the loader has made before it.
    bool Loaded(uint32_t id, const char* what)
    {
        if (id >= uint64_t(function))
            return Fail("%s index %u is past the functions loaded before this one (%lld)", what, id,
                        static_cast<long long>(function));
        return true;
    }

    bool TypeInfo()
    {
        uint32_t typeSize = 0;
        if (!VarInt(typeSize, "a function's type information size"))
            return false;
        size_t start = offset;
        if (!Skip(typeSize, "a function's type information"))
            return false;
        if (typeSize == 0)
            return true;
        if (typesVersion == 1)
        {
            if (typeSize != 2u + paramCount || data[start] != LBC_TYPE_FUNCTION || data[start + 1] != paramCount)
                return Fail("the type information does not describe a function of %u parameters", paramCount);
            return true;
        }
        if (typesVersion == 3)
            return TypeInfoLayout(start, start + typeSize);
        return true;
    }

    // The loader walks this layout to map userdata types, reading its sizes as they stand.
    bool TypeInfoLayout(size_t start, size_t end)
    {
        size_t outer = offset;
        size_t outerSize = size;
        offset = start;
        size = end;
        uint32_t signatureSize = 0, upvalueTypes = 0, localTypes = 0;
        bool ok = VarInt(signatureSize, "the type information's signature size") &&
                  VarInt(upvalueTypes, "the type information's upvalue count") &&
                  VarInt(localTypes, "the type information's local count") &&
                  Skip(signatureSize, "the type information's signature") &&
                  Skip(upvalueTypes, "the type information's upvalue types");
        for (uint32_t i = 0; ok && i < localTypes; ++i)
        {
            uint32_t pc = 0;
            ok = Skip(2, "a local's type") && VarInt(pc, "a local's type range") && VarInt(pc, "a local's type range");
        }
        if (ok && offset != end)
            ok = Fail("the type information has %zu bytes past its layout", end - offset);
        offset = outer;
        size = outerSize;
        return ok;
    }

    bool LoadConstant(uint32_t j)
    {
        uint8_t kind = 0;
        if (!Byte(kind, "a constant's kind"))
            return false;
        bool ok = true;
        switch (kind)
        {
        case LBC_CONSTANT_NIL:
            break;
        case LBC_CONSTANT_BOOLEAN:
            ok = Skip(1, "a boolean constant");
            break;
        case LBC_CONSTANT_NUMBER:
            ok = Skip(8, "a number constant");
            break;
        case LBC_CONSTANT_VECTOR:
            ok = Skip(16, "a vector constant");
            break;
        case LBC_CONSTANT_STRING:
            ok = String(false, "a string constant");
            break;
        case LBC_CONSTANT_IMPORT:
        {
            uint32_t path = 0;
            ok = Skip(4, "an import constant");
            if (ok)
            {
                std::memcpy(&path, data + offset - 4, 4);
                // The loader resolves the import at once, from the constants loaded before it.
                ok = ImportPath(path, j);
            }
            break;
        }
        case LBC_CONSTANT_TABLE:
        case LBC_CONSTANT_TABLE_WITH_CONSTANTS:
            ok = TableConstant(kind, j);
            break;
        case LBC_CONSTANT_CLOSURE:
        {
            ok = VarInt(closureFunctions[j], "a closure constant") &&
                 Loaded(closureFunctions[j], "closure constant's function");
            break;
        }
        case LBC_CONSTANT_INTEGER:
            ok = Skip(1, "an integer constant's sign") && VarInt64("an integer constant");
            break;
        default:
            return Fail("constant %u has the unknown kind %u", j, kind);
        }
        constantKinds[j] = kind;
        return ok;
    }

    // An import path: one to three names, each a string constant below limit.
    bool ImportPath(uint32_t path, uint32_t limit)
    {
        uint32_t count = path >> 30;
        if (count == 0)
            return Fail("an import path of no names");
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t id = (path >> (20 - 10 * i)) & 1023;
            if (!ConstantRef(id, limit, Need::String))
                return false;
        }
        return true;
    }

    bool TableConstant(uint8_t kind, uint32_t j)
    {
        bool withValues = kind == LBC_CONSTANT_TABLE_WITH_CONSTANTS;
        uint32_t keys = 0;
        if (!Count(keys, withValues ? 5 : 1, "a table constant's keys"))
            return false;
        for (uint32_t i = 0; i < keys; ++i)
        {
            uint32_t key = 0;
            if (!VarInt(key, "a table constant's key") || !ConstantRef(key, j, Need::String))
                return false;
            if (!withValues)
                continue;
            int32_t value = 0;
            if (!Skip(4, "a table constant's value"))
                return false;
            std::memcpy(&value, data + offset - 4, 4);
            if (value >= 0 && !ConstantRef(uint32_t(value), j, Need::Value))
                return false;
        }
        return true;
    }

    // A constant index below limit (the table's size, or the slots filled so far) of the kind needed.
    bool ConstantRef(uint64_t index, uint64_t limit, Need need)
    {
        if (index >= limit)
        {
            if (limit == constantKinds.size())
                return Fail("constant index %llu is past the constant table (%zu constants)",
                            static_cast<unsigned long long>(index), constantKinds.size());
            return Fail("constant index %llu is past the constants loaded before it (%llu)",
                        static_cast<unsigned long long>(index), static_cast<unsigned long long>(limit));
        }
        uint8_t kind = constantKinds[size_t(index)];
        if (!KindFits(kind, need))
            return Fail("constant %llu is %s where %s is needed", static_cast<unsigned long long>(index), KindName(kind),
                        NeedName(need));
        return true;
    }

    bool LineInfo()
    {
        uint8_t present = 0;
        if (!Byte(present, "a function's line information flag"))
            return false;
        if (!present)
            return true;
        uint8_t gapLog2 = 0;
        if (!Byte(gapLog2, "a function's line gap"))
            return false;
        if (gapLog2 > 31)
            return Fail("the line gap 2^%u is past the code's range", gapLog2);
        size_t intervals = codeSize == 0 ? 0 : ((codeSize - 1) >> gapLog2) + 1;
        return Skip(codeSize, "a function's line offsets") && Skip(intervals * 4, "a function's absolute lines");
    }

    bool DebugInfo()
    {
        uint8_t present = 0;
        if (!Byte(present, "a function's debug information flag"))
            return false;
        if (!present)
            return true;
        uint32_t localCount = 0;
        if (!Count(localCount, 4, "local names"))
            return false;
        for (uint32_t i = 0; i < localCount; ++i)
        {
            uint32_t startPc = 0, endPc = 0;
            uint8_t reg = 0;
            if (!String(false, "a local's name") || !VarInt(startPc, "a local's first instruction") ||
                !VarInt(endPc, "a local's last instruction") || !Byte(reg, "a local's register"))
                return false;
            if (startPc > endPc || endPc > codeSize)
                return Fail("local %u lives from %u to %u, outside the %u instructions", i, startPc, endPc, codeSize);
            if (reg >= maxStackSize)
                return Fail("local %u is in register %u, not below the stack size %u", i, reg, maxStackSize);
        }
        uint32_t upvalueNames = 0;
        if (!VarInt(upvalueNames, "the count of upvalue names"))
            return false;
        if (upvalueNames != upvalueCount)
            return Fail("%u upvalue names for %u upvalues", upvalueNames, upvalueCount);
        for (uint32_t i = 0; i < upvalueNames; ++i)
        {
            if (!String(false, "an upvalue's name"))
                return false;
        }
        return true;
    }

    // --- The code, as the interpreter decodes it ---

    uint32_t Word(uint32_t pc) const
    {
        uint32_t word = 0;
        std::memcpy(&word, data + codeOffset + size_t(pc) * 4, 4);
        return word;
    }

    bool Code()
    {
        if (codeSize == 0)
            return Fail("a function with no code");
        // Reading varargs counts on the frame PREPVARARGS lays out.
        if (isVararg && (Word(0) & 0xff) != LOP_PREPVARARGS)
            return Fail("a vararg function that does not start with PREPVARARGS");
        return Instructions() && ForwardTargets() && Assignment();
    }

    // Every register read is written on every path to it; the code is otherwise sound by now.
    bool Assignment()
    {
        FunctionCode code{data + codeOffset, codeSize, maxStackSize, paramCount};
        AssignmentFault fault;
        if (CheckAssignment(code, assignment, fault))
            return true;
        instruction = fault.pc;
        return Fail("%s", fault.reason);
    }

    // One pass over the code: where each instruction begins, its auxiliary word present, its
    // operands, and its captures counted and checked with their closure. A backward target
    // is checked at once; a forward one is kept until every start is known.
    bool Instructions()
    {
        starts.assign(codeSize, 0);
        forwardTargets.clear();
        fastCallReach = 0;
        int32_t pending = kNoResults;
        for (uint32_t pc = 0; pc < codeSize;)
        {
            instruction = pc;
            uint32_t word = Word(pc);
            uint8_t op = uint8_t(word & 0xff);
            uint32_t length = kOpLengths.words[op];
            if (length == 0)
                return Fail("unknown opcode %u", op);
            if (op == LOP_CAPTURE)
                return Fail("a CAPTURE with no closure before it");
            if (length > codeSize - pc)
                return Fail("the auxiliary word is missing: the code ends");
            starts[pc] = 1;
            uint32_t aux = length == 2 ? Word(pc + 1) : 0;
            if (!CheckInstruction(pc, word, op, aux) || !TakesResults(pc, word, op, pending))
                return false;
            pc += length;
            if (op == LOP_NEWCLOSURE || op == LOP_DUPCLOSURE)
            {
                int needed = ClosureUpvalues(op, word);
                if (needed < 0)
                    return false;
                uint32_t first = pc;
                while (pc < codeSize && (Word(pc) & 0xff) == LOP_CAPTURE)
                    ++pc;
                if (pc - first != uint32_t(needed))
                    return Fail("%u captures follow the closure where its function has %d upvalues", pc - first, needed);
                if (!Captures(op, first, needed))
                    return false;
            }
        }
        instruction = -1;
        return true;
    }

    bool ForwardTargets()
    {
        for (const Target& target : forwardTargets)
        {
            instruction = target.from;
            bool fastCall = Luau::isFastCall(LuauOpcode(Word(target.from) & 0xff));
            if (fastCall && (!starts[target.to] || (Word(target.to) & 0xff) != LOP_CALL))
                return Fail("the fast call's skip lands on %u, which is not its CALL", target.to);
            if (!starts[target.to])
                return Fail("the jump to %u lands inside an instruction", target.to);
        }
        instruction = -1;
        return true;
    }

    // The upvalue count of the function a closure instruction makes, or -1 when it has none.
    int ClosureUpvalues(uint8_t op, uint32_t word)
    {
        int32_t d = LUAU_INSN_D(word);
        if (op == LOP_NEWCLOSURE)
        {
            if (d < 0 || uint32_t(d) >= children.size())
                return Fail("child function index %d is past the %zu child functions", d, children.size()), -1;
            return upvalueCounts[children[size_t(d)]];
        }
        if (!ConstantRef(d < 0 ? UINT64_MAX : uint64_t(d), constantKinds.size(), Need::Closure))
            return -1;
        return upvalueCounts[closureFunctions[size_t(d)]];
    }

    bool Register(uint32_t reg)
    {
        if (reg >= maxStackSize)
            return Fail("register %u is not below the stack size %u", reg, maxStackSize);
        return true;
    }

    // Registers first .. first + count - 1.
    bool Registers(uint32_t first, uint32_t count)
    {
        if (count == 0)
            return true;
        if (uint64_t(first) + count - 1 >= maxStackSize)
            return Fail("registers %u to %llu are not below the stack size %u", first,
                        static_cast<unsigned long long>(uint64_t(first) + count - 1), maxStackSize);
        return true;
    }

    bool Upvalue(uint32_t index)
    {
        if (index >= upvalueCount)
            return Fail("upvalue index %u is past the function's %u upvalues", index, upvalueCount);
        return true;
    }

    bool Constant(uint64_t index, Need need) { return ConstantRef(index, constantKinds.size(), need); }

    // Jumps count from the word after the instruction's first. A jump back closes a loop, so
    // it leaves from or lands on an instruction the host's interrupt can stop, as the
    // compiler's loops and its trampolines for long jumps do: a damaged chunk cannot spin
    // where nothing can stop it.
    bool Jump(uint32_t pc, int32_t offset, uint8_t op)
    {
        int64_t target = int64_t(pc) + 1 + offset;
        if (target < 0 || target >= int64_t(codeSize))
            return Fail("the jump to %lld is outside the code (%u words)", static_cast<long long>(target), codeSize);
        // PREPVARARGS moves the frame up each time it runs, leaving what was captured below it.
        if (target == 0 && isVararg)
            return Fail("the jump to 0 runs PREPVARARGS again");
        if (target > pc)
        {
            forwardTargets.push_back({pc, uint32_t(target)});
            return true;
        }
        if (!starts[size_t(target)])
            return Fail("the jump to %lld lands inside an instruction", static_cast<long long>(target));
        if (!Interrupts(op) && !Interrupts(uint8_t(Word(uint32_t(target)) & 0xff)))
            return Fail("the jump back to %lld closes a loop the interrupt cannot stop", static_cast<long long>(target));
        return true;
    }

    // The results of a call or a vararg read that ends at the stack top (C or B of 0) are
    // taken by the next instruction that reads the top: a call's arguments, a return's values
    // or a table constructor's list, each from a register at or below them. Between the two
    // the compiler places only what leaves the top alone and writes below the results: a
    // plain fast call whose CALL takes them and the load of its function, a method call's
    // lookup of its function, an upvalue close, a coverage count. Anything
    // else would run with the top below its registers, or leave it there for a later reader
    // to take as the end of its values. pending is the first result's register while
    // results wait, kNoResults otherwise.
    bool TakesResults(uint32_t pc, uint32_t word, uint8_t op, int32_t& pending)
    {
        uint32_t a = LUAU_INSN_A(word), b = LUAU_INSN_B(word), c = LUAU_INSN_C(word);
        if (pending != kNoResults)
        {
            uint32_t first = uint32_t(pending);
            bool below = false;
            bool takes = false;
            switch (op)
            {
            case LOP_NOP:
            case LOP_COVERAGE:
                below = true;
                break;
            case LOP_FASTCALL:
                // Its fast path takes the results in its CALL's place: that CALL must be the
                // one that takes them. The other forms would leave the top where it stands.
                below = FastCallTakes(pc, word, first);
                break;
            case LOP_CLOSEUPVALS:
            case LOP_GETIMPORT:
            case LOP_GETGLOBAL:
            case LOP_GETUPVAL:
                below = a < first;
                break;
            case LOP_MOVE:
            case LOP_GETTABLEKS:
                below = a < first && b < first;
                break;
            case LOP_NAMECALL:
                below = a + 1 < first && b < first;
                break;
            case LOP_CALL:
                takes = b == 0 && a < first;
                break;
            case LOP_RETURN:
                takes = b == 0 && a <= first;
                break;
            case LOP_SETLIST:
                takes = c == 0 && a < first && b <= first;
                break;
            default:
                break;
            }
            if (!below && !takes)
                return Fail("the results from register %u up to the stack top are left untaken", first);
            if (takes)
                pending = kNoResults;
        }
        if ((op == LOP_CALL && c == 0) || (op == LOP_GETVARARGS && b == 0))
            pending = int32_t(a);
        return true;
    }

    // Whether a plain fast call's CALL takes the results waiting from register first.
    bool FastCallTakes(uint32_t pc, uint32_t word, uint32_t first) const
    {
        uint64_t call = uint64_t(pc) + 1 + LUAU_INSN_C(word);
        if (call >= codeSize)
            return false;
        uint32_t callWord = Word(uint32_t(call));
        return (callWord & 0xff) == LOP_CALL && LUAU_INSN_B(callWord) == 0 && LUAU_INSN_A(callWord) < first;
    }

    bool FastCall(uint32_t pc, uint32_t word)
    {
        if (luauF_table[LUAU_INSN_A(word)] == nullptr)
            return Fail("builtin %u is unknown", LUAU_INSN_A(word));
        // Its fast path counts the varargs in the frame PREPVARARGS lays out.
        if (LUAU_INSN_A(word) == LBF_SELECT_VARARG && !isVararg)
            return Fail("select's vararg fast path in a function that takes no varargs");
        uint64_t call = uint64_t(pc) + 1 + LUAU_INSN_C(word);
        if (call >= codeSize)
            return Fail("the fast call's skip lands on %llu, which is not its CALL", static_cast<unsigned long long>(call));
        forwardTargets.push_back({pc, uint32_t(call)});
        fastCallReach = std::max(fastCallReach, uint32_t(call));
        return true;
    }

    bool Captures(uint8_t op, uint32_t pc, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            instruction = pc + i;
            uint32_t word = Word(pc + uint32_t(i));
            uint32_t type = LUAU_INSN_A(word);
            bool ok = type == LCT_VAL || type == LCT_UPVAL || (type == LCT_REF && op == LOP_NEWCLOSURE);
            if (!ok)
                return Fail("capture type %u does not fit %s", type, kOpcodeNames[op]);
            if (!(type == LCT_UPVAL ? Upvalue(LUAU_INSN_B(word)) : Register(LUAU_INSN_B(word))))
                return false;
        }
        return true;
    }

    bool CheckInstruction(uint32_t pc, uint32_t word, uint8_t op, uint32_t aux)
    {
        uint32_t a = LUAU_INSN_A(word), b = LUAU_INSN_B(word), c = LUAU_INSN_C(word);
        int32_t d = LUAU_INSN_D(word);
        // D as a constant index: a negative one is past every table.
        uint64_t k = d < 0 ? UINT64_MAX : uint64_t(d);
        switch (op)
        {
        case LOP_NOP:
            // The interpreter takes a NOP's operands for a sign of code it misread.
            if (word != LOP_NOP)
                return Fail("a NOP with operands %06x", word >> 8);
            return true;
        case LOP_COVERAGE:
            return true;
        case LOP_LOADNIL:
        case LOP_LOADN:
        case LOP_CLOSEUPVALS:
            return Register(a);
        case LOP_LOADB:
            return Register(a) && Jump(pc, int32_t(c), op);
        case LOP_LOADK:
            return Register(a) && Constant(k, Need::Value);
        case LOP_LOADKX:
            return Register(a) && Constant(aux, Need::Value);
        case LOP_MOVE:
        case LOP_NOT:
        case LOP_MINUS:
        case LOP_LENGTH:
        case LOP_GETTABLEN:
        case LOP_SETTABLEN:
            return Register(a) && Register(b);
        case LOP_GETGLOBAL:
        case LOP_SETGLOBAL:
            return Register(a) && Constant(aux, Need::String);
        case LOP_GETUPVAL:
        case LOP_SETUPVAL:
            return Register(a) && Upvalue(b);
        case LOP_GETIMPORT:
            return Register(a) && Constant(k, Need::Import) && ImportPath(aux, constantKinds.size());
        case LOP_GETTABLE:
        case LOP_SETTABLE:
        case LOP_ADD:
        case LOP_SUB:
        case LOP_MUL:
        case LOP_DIV:
        case LOP_IDIV:
        case LOP_MOD:
        case LOP_POW:
        case LOP_AND:
        case LOP_OR:
            return Register(a) && Register(b) && Register(c);
        case LOP_GETTABLEKS:
        case LOP_SETTABLEKS:
            return Register(a) && Register(b) && Constant(aux, Need::String);
        case LOP_NEWCLOSURE:
        case LOP_DUPCLOSURE:
            return Register(a);
        case LOP_NAMECALL:
            return Registers(a, 2) && Register(b) && Constant(aux, Need::String) && NamecallCall(pc, a);
        case LOP_CALL:
            // A fast call's skip lands on the first CALL after it, its own: a later one would
            // take the fast path with the registers and the top of another call.
            if (fastCallReach > pc)
                return Fail("a fast call's skip passes this CALL for one at %u", fastCallReach);
            // B and C are counts plus one, 0 for all up to the top.
            return Register(a) && Registers(a + 1, b == 0 ? 0 : b - 1) && Registers(a, c <= 1 ? 0 : c - 1);
        case LOP_RETURN:
            if (!PastFastCalls(pc))
                return false;
            return b == 0 ? Register(a) : Registers(a, b - 1);
        case LOP_JUMP:
        case LOP_JUMPBACK:
            return Jump(pc, d, op);
        case LOP_JUMPX:
            return Jump(pc, LUAU_INSN_E(word), op);
        case LOP_JUMPIF:
        case LOP_JUMPIFNOT:
        case LOP_JUMPXEQKNIL:
        case LOP_JUMPXEQKB:
            return Register(a) && Jump(pc, d, op);
        case LOP_JUMPIFEQ:
        case LOP_JUMPIFLE:
        case LOP_JUMPIFLT:
        case LOP_JUMPIFNOTEQ:
        case LOP_JUMPIFNOTLE:
        case LOP_JUMPIFNOTLT:
            return Register(a) && Register(aux) && Jump(pc, d, op);
        case LOP_JUMPXEQKN:
            return Register(a) && Constant(LUAU_INSN_AUX_KV(aux), Need::Number) && Jump(pc, d, op);
        case LOP_JUMPXEQKS:
            return Register(a) && Constant(LUAU_INSN_AUX_KV(aux), Need::String) && Jump(pc, d, op);
        case LOP_ADDK:
        case LOP_SUBK:
        case LOP_MULK:
        case LOP_DIVK:
        case LOP_IDIVK:
        case LOP_MODK:
        case LOP_POWK:
            return Register(a) && Register(b) && Constant(c, Need::Number);
        case LOP_SUBRK:
        case LOP_DIVRK:
            return Register(a) && Constant(b, Need::Number) && Register(c);
        case LOP_ANDK:
        case LOP_ORK:
            return Register(a) && Register(b) && Constant(c, Need::Value);
        case LOP_CONCAT:
            if (b > c)
                return Fail("registers %u to %u run backwards", b, c);
            return Register(a) && Register(c);
        case LOP_NEWTABLE:
            if (b > kTableSizeLog2Limit + 1 || aux > kTableSizeLimit)
                return Fail("the table size hint is past the table limit");
            return Register(a);
        case LOP_DUPTABLE:
            return Register(a) && Constant(k, Need::Table);
        case LOP_SETLIST:
            if (aux == 0 || aux > kTableSizeLimit)
                return Fail("list index %u is outside 1 to the table limit", aux);
            if (!PastFastCalls(pc))
                return false;
            return Register(a) && (c == 0 ? Register(b) : Registers(b, c - 1));
        case LOP_FORNPREP:
        case LOP_FORNLOOP:
        case LOP_FORGPREP:
        case LOP_FORGPREP_INEXT:
        case LOP_FORGPREP_NEXT:
            // [limit, step, index] or [generator, state, index]
            return Registers(a, 3) && Jump(pc, d, op);
        case LOP_FORGLOOP:
        {
            // The variable count, and the top bit for array-style traversal; the fast paths
            // write two variables whatever the count.
            uint32_t variables = aux & 0xff;
            if ((aux & 0x7fffff00) != 0 || variables == 0)
                return Fail("the loop's variable word %08x is not a count of 1 to 255", aux);
            return Registers(a, 3 + std::max(variables, 2u)) && Jump(pc, d, op);
        }
        case LOP_GETVARARGS:
            if (!isVararg)
                return Fail("varargs read in a function that takes none");
            return Register(a) && Registers(a, b == 0 ? 0 : b - 1);
        case LOP_PREPVARARGS:
            // Moves the fixed parameters above the varargs: once, first, in a vararg function.
            if (pc != 0 || !isVararg || a != paramCount)
                return Fail("PREPVARARGS is not the start of a vararg function of %u parameters", paramCount);
            return true;
        case LOP_FASTCALL:
            return FastCall(pc, word);
        case LOP_FASTCALL1:
            return Register(b) && FastCall(pc, word);
        case LOP_FASTCALL2:
            return Register(b) && Register(aux) && FastCall(pc, word);
        case LOP_FASTCALL2K:
            return Register(b) && Constant(aux, Need::Value) && FastCall(pc, word);
        case LOP_FASTCALL3:
            return Register(b) && Register(LUAU_INSN_AUX_A(aux)) && Register(LUAU_INSN_AUX_B(aux)) && FastCall(pc, word);
        default:
            return Fail("unknown opcode %u", op);
        }
    }

    // A fast call's arguments are made before it and its function after it: a return or a
    // list store between the two would take results that a fast path takes in the CALL's place.
    bool PastFastCalls(uint32_t pc)
    {
        if (fastCallReach > pc)
            return Fail("a fast call's skip passes this %s of register %u for its CALL at %u", kOpcodeNames[Word(pc) & 0xff],
                        LUAU_INSN_A(Word(pc)), fastCallReach);
        return true;
    }

    // The interpreter finishes a NAMECALL with the CALL right after it, on the same register.
    bool NamecallCall(uint32_t pc, uint32_t a)
    {
        uint32_t next = pc + 2;
        if (next >= codeSize || (Word(next) & 0xff) != LOP_CALL || LUAU_INSN_A(Word(next)) != a)
            return Fail("a NAMECALL not followed by its CALL");
        return true;
    }
};

} // namespace

bool byteCodeCheckOn = true;

std::string CheckByteCode(const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return "the chunk is empty";
    Scratch& scratch = ThreadScratch<Scratch>::OfThisThread();
    std::string reason = Checker(data, size, scratch).Run();
    scratch.Trim();
    return reason;
}

} // namespace Quorvale::Lua
