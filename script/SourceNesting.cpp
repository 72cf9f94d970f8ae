// The nesting scan: frames for brackets and blocks, and within each, the operators and
// suffixes since the last point where the parser is back at the frame's own level.
#include "script/SourceNesting.h"

#include "script/NativeStack.h"

#include <Luau/Lexer.h>
#include <luacode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Quorvale::Lua {

namespace {

// What a frame is closed by.
enum class Frame : unsigned char
{
    Chunk,
    Paren,
    Square,
    Brace,
    Interpolation,
    Block,      // closed by end: a function, do, an if statement, a loop's body
    LoopHeader, // while or for before its do
    Repeat,     // closed by until
};

struct Open
{
    Frame kind;
    int pending = 0;       // operators and suffixes since the frame's last separator
    int elseifs = 0;       // an if statement's elseif branches, each parsed one level deeper
    int ifExpressions = 0; // if expressions whose else has not come yet
};

// What the last token leaves the parser expecting.
enum class After : unsigned char
{
    Statement,  // a statement starts
    Operand,    // an expression starts
    Expression, // an expression may go on, or a new statement start
};

class Scan
{
public:
    SourceNesting Run(const char* source, size_t size, int limit, bool stopAtReservedWord)
    {
        Luau::Allocator allocator;
        Luau::AstNameTable names(allocator);
        Luau::Lexer lexer(source, size, names);
        open.push_back({Frame::Chunk});
        for (const Luau::Lexeme* lexeme = &lexer.next(); lexeme->type != Luau::Lexeme::Eof; lexeme = &lexer.next())
        {
            Luau::Lexeme::Type type = lexeme->type;
            if (type >= Luau::Lexeme::Reserved_BEGIN && type < Luau::Lexeme::Reserved_END &&
                type != Luau::Lexeme::ReservedNil && type != Luau::Lexeme::ReservedTrue &&
                type != Luau::Lexeme::ReservedFalse)
            {
                result.reservedWord = true;
                if (stopAtReservedWord)
                    break;
            }
            Read(type);
            if (depth > result.depth)
            {
                result.depth = depth;
                result.line = int(lexeme->location.begin.line) + 1;
                if (depth > limit)
                    break;
            }
        }
        return result;
    }

private:
    void Push(Frame kind)
    {
        open.push_back({kind});
        ++depth;
    }

    void Pop(Frame kind)
    {
        // A closing that does not match stays unmatched: the text does not parse, and
        // counting on is the bound.
        if (open.size() < 2 || open.back().kind != kind)
            return;
        depth -= 1 + open.back().pending + open.back().elseifs;
        open.pop_back();
    }

    void Operator()
    {
        ++open.back().pending;
        ++depth;
    }

    // The parser is back at the frame's own level.
    void Separate()
    {
        depth -= open.back().pending;
        open.back().pending = 0;
    }

    // A statement starts here when no operand is expected.
    void MayStartStatement()
    {
        if (after != After::Operand)
            Separate();
    }

    void Read(Luau::Lexeme::Type type)
    {
        // Single characters are their own token types.
        switch (int(type))
        {
        case '(':
            Push(Frame::Paren);
            after = After::Operand;
            return;
        case '[':
            Push(Frame::Square);
            after = After::Operand;
            return;
        case '{':
            Push(Frame::Brace);
            after = After::Operand;
            return;
        case Luau::Lexeme::InterpStringBegin:
            Push(Frame::Interpolation);
            after = After::Operand;
            return;
        case ')':
            Pop(Frame::Paren);
            after = After::Expression;
            return;
        case ']':
            Pop(Frame::Square);
            after = After::Expression;
            return;
        case '}':
            Pop(Frame::Brace);
            after = After::Expression;
            return;
        case Luau::Lexeme::InterpStringEnd:
            Pop(Frame::Interpolation);
            after = After::Expression;
            return;
        case ';':
            Separate();
            after = After::Statement;
            return;
        case ',':
        case '=':
        case Luau::Lexeme::AddAssign:
        case Luau::Lexeme::SubAssign:
        case Luau::Lexeme::MulAssign:
        case Luau::Lexeme::DivAssign:
        case Luau::Lexeme::FloorDivAssign:
        case Luau::Lexeme::ModAssign:
        case Luau::Lexeme::PowAssign:
        case Luau::Lexeme::ConcatAssign:
        case Luau::Lexeme::InterpStringMid:
            Separate();
            after = After::Operand;
            return;
        case Luau::Lexeme::Name:
            // A name right after an expression starts a statement.
            if (after == After::Expression)
                Separate();
            after = After::Expression;
            return;
        case Luau::Lexeme::Number:
        case Luau::Lexeme::QuotedString:
        case Luau::Lexeme::RawString:
        case Luau::Lexeme::InterpStringSimple:
        case Luau::Lexeme::Dot3:
        case Luau::Lexeme::ReservedNil:
        case Luau::Lexeme::ReservedTrue:
        case Luau::Lexeme::ReservedFalse:
            after = After::Expression;
            return;
        case Luau::Lexeme::ReservedFunction:
            MayStartStatement();
            Push(Frame::Block);
            after = After::Statement;
            return;
        case Luau::Lexeme::ReservedDo:
            if (open.back().kind == Frame::LoopHeader)
            {
                Separate();
                open.back().kind = Frame::Block;
            }
            else
            {
                MayStartStatement();
                Push(Frame::Block);
            }
            after = After::Statement;
            return;
        case Luau::Lexeme::ReservedWhile:
        case Luau::Lexeme::ReservedFor:
            MayStartStatement();
            Push(Frame::LoopHeader);
            after = After::Operand;
            return;
        case Luau::Lexeme::ReservedRepeat:
            MayStartStatement();
            Push(Frame::Repeat);
            after = After::Statement;
            return;
        case Luau::Lexeme::ReservedUntil:
            Pop(Frame::Repeat);
            after = After::Operand;
            return;
        case Luau::Lexeme::ReservedIf:
            if (after == After::Operand)
            {
                // An if expression: its branches nest like an operator's operands.
                Operator();
                ++open.back().ifExpressions;
            }
            else
            {
                Separate();
                Push(Frame::Block);
            }
            after = After::Operand;
            return;
        case Luau::Lexeme::ReservedThen:
            if (open.back().ifExpressions > 0)
                after = After::Operand;
            else
            {
                Separate();
                after = After::Statement;
            }
            return;
        case Luau::Lexeme::ReservedElseif:
            if (open.back().ifExpressions > 0)
                Operator();
            else
            {
                Separate();
                ++open.back().elseifs;
                ++depth;
            }
            after = After::Operand;
            return;
        case Luau::Lexeme::ReservedElse:
            if (open.back().ifExpressions > 0)
            {
                --open.back().ifExpressions;
                after = After::Operand;
            }
            else
            {
                Separate();
                after = After::Statement;
            }
            return;
        case Luau::Lexeme::ReservedEnd:
            Pop(Frame::Block);
            after = After::Expression;
            return;
        case Luau::Lexeme::ReservedLocal:
        case Luau::Lexeme::ReservedBreak:
            Separate();
            after = After::Statement;
            return;
        case Luau::Lexeme::ReservedReturn:
        case Luau::Lexeme::ReservedIn:
            Separate();
            after = After::Operand;
            return;
        case '.':
        case ':':
            // A suffix: the compiler recurses once for each in a chain.
            Operator();
            after = After::Operand;
            return;
        case Luau::Lexeme::Attribute:
            MayStartStatement();
            after = After::Statement;
            return;
        default:
            // Any other operator, unary or binary, and not, and, or.
            Operator();
            after = After::Operand;
            return;
        }
    }

    std::vector<Open> open;
    int depth = 0;
    After after = After::Statement;
    SourceNesting result;
};

} // namespace

SourceNesting ScanNesting(const char* source, size_t size, int limit, bool stopAtReservedWord)
{
    return Scan().Run(source, size, limit, stopAtReservedWord);
}

char* CompileWithinStack(const char* source, size_t size, size_t* outSize)
{
    // What the parser and compiler may take below this frame, nothing else running below
    // them: seven eighths of the room, in levels, less the sixteen the first levels take.
    uintptr_t room = NativeStackRoomAt(NativeStackPosition());
    int levels = int(room / 8 * 7 / kCompileLevelCost) - 16;
    SourceNesting nesting = ScanNesting(source, size, levels < 0 ? 0 : levels);
    if (nesting.depth <= levels)
        return luau_compile(source, size, nullptr, outSize);
    char message[200];
    int length = std::snprintf(message, sizeof(message), ":%d: ", nesting.line);
    length += std::snprintf(message + length, sizeof(message) - size_t(length), kSourceNestsTooDeep,
                            levels < 0 ? 0 : levels);
    auto* bytes = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (bytes == nullptr)
        return nullptr;
    bytes[0] = 0;
    std::memcpy(bytes + 1, message, size_t(length));
    *outSize = size_t(length) + 1;
    return bytes;
}

} // namespace Quorvale::Lua
