// Chunks made by hand, word by word, as Luau's loader reads them: the tests of the bytecode
// check and of the interpreter's guards build their damaged chunks with these, and
// write_hand_made_chunks writes one table of them for the world server's test.
#pragma once

#include <Luau/Bytecode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Test {

inline uint32_t Abc(LuauOpcode op, uint32_t a, uint32_t b = 0, uint32_t c = 0)
{
    return uint32_t(op) | a << 8 | b << 16 | c << 24;
}

inline uint32_t Ad(LuauOpcode op, uint32_t a, int32_t d)
{
    return uint32_t(op) | a << 8 | uint32_t(uint16_t(d)) << 16;
}

inline void PutVarInt(std::string& out, uint64_t value)
{
    do
    {
        out += char((value & 127) | (value > 127 ? 128 : 0));
        value >>= 7;
    } while (value != 0);
}

inline void PutWord(std::string& out, uint32_t word)
{
    out.append(reinterpret_cast<const char*>(&word), 4);
}

// One function of a hand-made chunk; constants are written already encoded.
struct Function
{
    uint8_t maxStackSize = 2;
    uint8_t parameters = 0;
    uint8_t upvalueCount = 0;
    bool vararg = true;
    std::vector<uint32_t> code;
    uint32_t constantCount = 0;
    std::string constants;
    std::vector<uint32_t> children;
    std::string lineInfo = std::string(1, '\0'); // the flag and what follows it
};

inline std::string NumberConstant(double value)
{
    std::string out(1, char(LBC_CONSTANT_NUMBER));
    out.append(reinterpret_cast<const char*>(&value), 8);
    return out;
}

inline std::string StringConstant(uint64_t id)
{
    std::string out(1, char(LBC_CONSTANT_STRING));
    PutVarInt(out, id);
    return out;
}

inline std::string ClosureConstant(uint32_t function)
{
    std::string out(1, char(LBC_CONSTANT_CLOSURE));
    PutVarInt(out, function);
    return out;
}

inline std::string ImportConstant(uint32_t path)
{
    std::string out(1, char(LBC_CONSTANT_IMPORT));
    PutWord(out, path);
    return out;
}

// A chunk as the compiler lays one out (version 6, type information version 3), with
// fields a test may set past what a compiler writes.
struct Chunk
{
    uint8_t version = 6;
    std::vector<std::string> strings;
    uint64_t firstStringLength = UINT64_MAX; // set to write a length other than the string's
    std::vector<Function> functions;
    uint32_t mainId = 0;

    std::string Bytes() const
    {
        std::string out(1, char(version));
        out += char(3);
        PutVarInt(out, strings.size());
        for (size_t i = 0; i < strings.size(); ++i)
        {
            PutVarInt(out, i == 0 && firstStringLength != UINT64_MAX ? firstStringLength : strings[i].size());
            out += strings[i];
        }
        out += '\0'; // no userdata type names
        PutVarInt(out, functions.size());
        for (const Function& f : functions)
        {
            out += char(f.maxStackSize);
            out += char(f.parameters);
            out += char(f.upvalueCount);
            out += char(f.vararg ? 1 : 0);
            out += '\0'; // flags
            out += '\0'; // no type information
            PutVarInt(out, f.code.size());
            for (uint32_t word : f.code)
                PutWord(out, word);
            PutVarInt(out, f.constantCount);
            out += f.constants;
            PutVarInt(out, f.children.size());
            for (uint32_t child : f.children)
                PutVarInt(out, child);
            out += '\0'; // line defined
            out += '\0'; // no name
            out += f.lineInfo;
            out += '\0'; // no debug information
        }
        PutVarInt(out, mainId);
        return out;
    }
};

// A main function: PREPVARARGS, then the body, then RETURN.
inline Chunk Main(std::vector<uint32_t> body, uint8_t maxStackSize = 2)
{
    Function main;
    main.maxStackSize = maxStackSize;
    main.code.push_back(Abc(LOP_PREPVARARGS, 0));
    main.code.insert(main.code.end(), body.begin(), body.end());
    main.code.push_back(Abc(LOP_RETURN, 0, 1));
    Chunk chunk;
    chunk.functions.push_back(main);
    return chunk;
}

inline Chunk WithConstant(Chunk chunk, std::string constant)
{
    chunk.functions.back().constants += constant;
    chunk.functions.back().constantCount++;
    return chunk;
}

// A function that takes no varargs: its code, then RETURN 0 1 when the code does not end.
inline Function Plain(std::vector<uint32_t> code, uint8_t maxStackSize = 1, uint8_t upvalueCount = 0)
{
    Function f;
    f.maxStackSize = maxStackSize;
    f.upvalueCount = upvalueCount;
    f.vararg = false;
    f.code = std::move(code);
    if (f.code.empty() || (f.code.back() & 0xff) != LOP_RETURN)
        f.code.push_back(Abc(LOP_RETURN, 0, 1));
    return f;
}

// A chunk of the functions given, the main one last with the others as its children.
inline Chunk Functions(std::vector<Function> functions, Chunk main)
{
    Chunk chunk;
    chunk.strings = main.strings;
    for (uint32_t i = 0; i < functions.size(); ++i)
        main.functions.back().children.push_back(i);
    chunk.functions = std::move(functions);
    chunk.functions.push_back(main.functions.back());
    chunk.mainId = uint32_t(chunk.functions.size() - 1);
    return chunk;
}

// A damaged chunk that only the check or one of the interpreter's guards stops: the check
// refuses it with refusal (a part of its reason), or it passes and its run fails with the
// guard's error.
struct HandMadeChunk
{
    const char* rule;
    std::string bytes;
    const char* refusal; // null where the check passes it
    const char* error;   // the guard's error, where the check passes it
};

// One or more chunks per rule of how frames, captures and loops are made: a captured
// local called in place and written by its callee, a metamethod frame pushed onto a
// captured register, a vararg function jumping back to its start, a fast call skipping
// past its own call, and a generic loop over state it did not make.
std::vector<HandMadeChunk> FramesCapturesAndLoopsChunks();

} // namespace Quorvale::Test
