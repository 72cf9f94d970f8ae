// The nesting scan: a model of how Luau's parser nests what it reads, kept as the height
// of the tree it builds (the compiler and every walk over the tree recurse along it) in
// bytes of stack: brackets and blocks as frames, operators by their precedence as Luau
// reads them, and chains of suffixes as the left-nested trees they become.
#include "script/SourceNesting.h"

#include "script/NativeStack.h"

#include <Luau/Lexer.h>
#include <luacode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Quorvale::Lua {

namespace {

enum class Frame : unsigned char
{
    Chunk,
    Paren,
    Square,
    Key, // a table key's brackets: the table carries them
    Brace,
    Interpolation,
    Angle,      // type parameters, or a comparison: closed by > or where the expression ends
    Function,   // closed by end
    Block,      // closed by end: do, an if statement, a while loop's body
    Loop,       // closed by end: a for loop's body
    LoopHeader, // while before its do
    ForHeader,  // for before its do
    ElseIf,     // an elseif branch, nested in the branches before it; closed with their end
    Repeat,     // closed by until
    Until,      // a repeat's condition, read within its block: closed where it ends
};

// How a frame hangs on what is around it.
enum class Place : unsigned char
{
    Statement, // a block statement: its height joins the enclosing block's
    Operand,   // an operand of an expression
    Suffix,    // a suffix of the expression before it: one more link of its chain
    TypeField, // a table type after a field's colon, read as a suffix is
};

enum class LevelKind : unsigned char
{
    Binary, // the right operand of a binary operator is being read
    Unary,
    IfExpression,
};

// An operator whose right operand is still being read: parseExpr's recursion.
struct Level
{
    LevelKind kind;
    unsigned char phase = 0; // an if expression: 0 its condition, 1 its then branch, 2 its else
    int limit = 0;           // the priority the operand is read at
    uint64_t weight = 0;
    uint64_t left = 0; // the height of the left operand, or of the if expression's branches so far
};

struct Open
{
    Frame kind;
    Place place;
    size_t levelBase = 0;   // the first of levels that belongs to this frame
    uint64_t best = 0;      // the highest expression or statement completed in the frame
    uint64_t operand = 0;   // the height of the operand being read
    bool hasOperand = false;
};

// What the last token leaves the parser expecting.
enum class After : unsigned char
{
    Statement,  // a statement starts
    Operand,    // an expression starts
    Expression, // an expression may go on, or a new statement start
    Member,     // the name after . or :
};

struct Priority
{
    int left;
    int right;
};

// Luau's binary priorities, left and right; 0 for what is no binary operator.
Priority BinaryPriority(int type)
{
    switch (type)
    {
    case '+':
    case '-':
        return {6, 6};
    case '*':
    case '/':
    case '%':
    case Luau::Lexeme::FloorDiv:
        return {7, 7};
    case '^':
        return {10, 9};
    case Luau::Lexeme::Dot2:
        return {5, 4};
    case Luau::Lexeme::Equal:
    case Luau::Lexeme::NotEqual:
    case Luau::Lexeme::LessEqual:
    case Luau::Lexeme::GreaterEqual:
    case '<':
    case '>':
        return {3, 3};
    case Luau::Lexeme::ReservedAnd:
        return {2, 2};
    case Luau::Lexeme::ReservedOr:
        return {1, 1};
    default:
        return {0, 0};
    }
}

constexpr int kUnaryPriority = 8;

class Scan
{
public:
    Scan(const NestingCosts& costs, uint64_t limit)
        : costs(costs)
        , limit(limit)
    {
    }

    SourceNesting Run(const char* source, size_t size, bool stopAtReservedWord)
    {
        Luau::Allocator allocator;
        Luau::AstNameTable names(allocator);
        Luau::Lexer lexer(source, size, names);
        open.push_back({Frame::Chunk, Place::Statement});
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
            location = lexeme->location;
            CloseEndedFrames(type);
            Read(type);
            if (passed)
                return result;
        }
        while (open.size() > 1)
            Close(open.back().kind);
        Collapse();
        Note(open.back().best);
        result.cost = std::max(result.cost, open.back().best);
        return result;
    }

private:
    uint64_t Weight(Frame kind) const
    {
        switch (kind)
        {
        case Frame::Chunk:
            return 0;
        case Frame::Paren:
        case Frame::Brace:
        case Frame::Interpolation:
            return costs.bracket;
        case Frame::Square:
            return costs.index;
        case Frame::Key:
            return 0;
        case Frame::Angle:
            return costs.angle;
        case Frame::ElseIf:
            return costs.branch;
        case Frame::Function:
            return costs.function;
        case Frame::Loop:
        case Frame::ForHeader:
            return costs.loop;
        default:
            return costs.block;
        }
    }

    uint64_t FrameCost(const Open& frame) const
    {
        switch (frame.place)
        {
        case Place::Suffix:
            return frame.kind == Frame::Paren ? costs.arguments : Weight(frame.kind) + costs.suffix;
        case Place::TypeField:
            return Weight(frame.kind) + costs.typeField;
        default:
            return Weight(frame.kind);
        }
    }

    // A subtree of height h completed where the open frames and levels stand.
    void Note(uint64_t height)
    {
        uint64_t cost = openCost + height;
        if (cost <= result.cost)
            return;
        result.cost = cost;
        result.line = int(location.begin.line);
        result.column = int(location.begin.column);
        if (cost > limit)
            passed = true;
    }

    void Push(Frame kind, Place place)
    {
        open.push_back({kind, place, levels.size()});
        openCost += FrameCost(open.back());
        after = kind == Frame::Function || kind == Frame::Block || kind == Frame::Repeat ? After::Statement
                                                                                          : After::Operand;
    }

    void PushLevel(Level level)
    {
        levels.push_back(level);
        openCost += level.weight;
    }

    // Folds the level on top over operand height e.
    uint64_t FoldLevel(uint64_t e)
    {
        Level level = levels.back();
        levels.pop_back();
        openCost -= level.weight;
        uint64_t height = level.weight + (level.kind == LevelKind::Unary ? e : std::max(level.left, e));
        Note(height);
        return height;
    }

    // Folds the levels above levels[index] into that level's left.
    void FoldAbove(size_t index)
    {
        Open& frame = open.back();
        uint64_t e = frame.hasOperand ? frame.operand : 0;
        while (levels.size() > index + 1)
            e = FoldLevel(e);
        levels[index].left = std::max(levels[index].left, e);
        frame.hasOperand = false;
    }

    // The expression under way in the top frame ends.
    void Collapse()
    {
        Open& frame = open.back();
        uint64_t e = frame.hasOperand ? frame.operand : 0;
        while (levels.size() > frame.levelBase)
            e = FoldLevel(e);
        frame.best = std::max(frame.best, e);
        frame.hasOperand = false;
    }

    void SetOperand(uint64_t height)
    {
        Open& frame = open.back();
        frame.operand = height;
        frame.hasOperand = true;
        Note(height);
        after = After::Expression;
    }

    // One more suffix on the operand, with an argument of height h.
    void Suffix(uint64_t h)
    {
        Open& frame = open.back();
        SetOperand(costs.suffix + std::max(frame.hasOperand ? frame.operand : 0, h));
    }

    // A call on the operand, its arguments of height h: the call is one more link of the
    // chain, and its argument list weighs what it does beside the link.
    void Call(uint64_t h)
    {
        Open& frame = open.back();
        SetOperand(std::max(costs.suffix + (frame.hasOperand ? frame.operand : 0), costs.arguments + h));
    }

    void Close(Frame kind)
    {
        while (open.size() > 1 && open.back().kind != kind && IsImplicit(open.back().kind))
            CloseTop();
        // A closing that does not match stays unmatched: the text does not parse.
        if (open.size() < 2 || open.back().kind != kind)
            return;
        CloseTop();
    }

    // end closes the innermost function, block or loop, with the elseif branches in it.
    void CloseByEnd()
    {
        while (open.size() > 1 && IsImplicit(open.back().kind))
            CloseTop();
        while (open.size() > 1 && open.back().kind == Frame::ElseIf)
            CloseTop();
        Frame kind = open.back().kind;
        if (kind == Frame::Function || kind == Frame::Block || kind == Frame::Loop)
            CloseTop();
    }

    void CloseTop()
    {
        Collapse();
        Open frame = open.back();
        open.pop_back();
        openCost -= FrameCost(frame);
        uint64_t height = Weight(frame.kind) + frame.best;
        switch (frame.place)
        {
        case Place::Statement:
            open.back().best = std::max(open.back().best, height);
            Note(height);
            after = After::Statement;
            break;
        case Place::Operand:
            SetOperand(height);
            break;
        case Place::Suffix:
            if (frame.kind == Frame::Paren)
                Call(frame.best);
            else
                Suffix(height);
            break;
        case Place::TypeField:
            Suffix(height);
            break;
        }
    }

    static bool IsImplicit(Frame kind) { return kind == Frame::Angle || kind == Frame::Until; }

    // Whether type is where the expression of an implicit frame ends.
    bool EndsExpression(int type) const
    {
        switch (type)
        {
        case ')':
        case ']':
        case '}':
        case ';':
        case '=':
        case Luau::Lexeme::InterpStringMid:
        case Luau::Lexeme::InterpStringEnd:
        case Luau::Lexeme::AddAssign:
        case Luau::Lexeme::SubAssign:
        case Luau::Lexeme::MulAssign:
        case Luau::Lexeme::DivAssign:
        case Luau::Lexeme::FloorDivAssign:
        case Luau::Lexeme::ModAssign:
        case Luau::Lexeme::PowAssign:
        case Luau::Lexeme::ConcatAssign:
        case Luau::Lexeme::ReservedDo:
        case Luau::Lexeme::ReservedThen:
        case Luau::Lexeme::ReservedEnd:
        case Luau::Lexeme::ReservedElse:
        case Luau::Lexeme::ReservedElseif:
        case Luau::Lexeme::ReservedUntil:
        case Luau::Lexeme::ReservedIn:
        case Luau::Lexeme::ReservedLocal:
        case Luau::Lexeme::ReservedReturn:
        case Luau::Lexeme::ReservedBreak:
        case Luau::Lexeme::ReservedWhile:
        case Luau::Lexeme::ReservedFor:
        case Luau::Lexeme::ReservedRepeat:
        case Luau::Lexeme::Attribute:
        case Luau::Lexeme::AttributeOpen:
            return true;
        case Luau::Lexeme::ReservedFunction:
        case Luau::Lexeme::ReservedIf:
            return after != After::Operand;
        case Luau::Lexeme::Name:
        case Luau::Lexeme::Number:
        case Luau::Lexeme::ReservedNil:
        case Luau::Lexeme::ReservedTrue:
        case Luau::Lexeme::ReservedFalse:
        case Luau::Lexeme::Dot3:
            return after == After::Expression;
        default:
            return false;
        }
    }

    void CloseEndedFrames(int type)
    {
        while (open.size() > 1 && IsImplicit(open.back().kind))
        {
            Frame kind = open.back().kind;
            bool ends = EndsExpression(type) || (kind == Frame::Until && type == ',');
            // > closes type parameters itself; a then or else of an if expression inside
            // belongs to it.
            if (!ends || (kind == Frame::Angle && InnermostIf(type) != kNone))
                return;
            CloseTop();
        }
    }

    static constexpr size_t kNone = ~size_t(0);

    // The open if expression of the top frame that a then, elseif or else belongs to.
    size_t InnermostIf(int type) const
    {
        unsigned char phase = type == Luau::Lexeme::ReservedThen ? 0 : 1;
        if (type != Luau::Lexeme::ReservedThen && type != Luau::Lexeme::ReservedElse &&
            type != Luau::Lexeme::ReservedElseif)
            return kNone;
        for (size_t i = levels.size(); i > open.back().levelBase; --i)
            if (levels[i - 1].kind == LevelKind::IfExpression && levels[i - 1].phase == phase)
                return i - 1;
        return kNone;
    }

    // A statement starts here.
    void StartStatement()
    {
        Collapse();
        after = After::Statement;
    }

    void Leaf()
    {
        if (after == After::Expression)
            StartStatement();
        SetOperand(0);
    }

    void Unary(uint64_t weight)
    {
        PushLevel({LevelKind::Unary, 0, kUnaryPriority, weight});
        after = After::Operand;
    }

    void Binary(Priority priority, uint64_t weight)
    {
        Open& frame = open.back();
        if (!frame.hasOperand)
        {
            Unary(weight);
            return;
        }
        uint64_t e = frame.operand;
        frame.hasOperand = false;
        while (levels.size() > frame.levelBase && levels.back().limit >= priority.left)
            e = FoldLevel(e);
        // A right-associative operator (.., ^) recurses as deep as its chain is long, as a
        // unary one does; a left-associative chain returns to the same frame at each link.
        bool rightAssociative = priority.right < priority.left;
        PushLevel({LevelKind::Binary, 0, priority.right, rightAssociative ? std::max(weight, costs.unary) : weight, e});
        after = After::Operand;
    }

    void Bracket(Frame kind)
    {
        // Braces right after a colon hold a field's table type: no expression has them there.
        if (after == After::Member && kind == Frame::Brace)
            Push(kind, Place::TypeField);
        else if (after == After::Expression || after == After::Member)
            Push(kind, Place::Suffix);
        else
            Push(kind, Place::Operand);
    }

    void Read(int type)
    {
        switch (type)
        {
        case '(':
            Bracket(Frame::Paren);
            return;
        case '[':
            Bracket(after == After::Expression || after == After::Member ? Frame::Square : Frame::Key);
            return;
        case '{':
            Bracket(Frame::Brace);
            return;
        case '<':
            Bracket(Frame::Angle);
            return;
        case Luau::Lexeme::InterpStringBegin:
            Bracket(Frame::Interpolation);
            return;
        case Luau::Lexeme::AttributeOpen:
            Push(Frame::Square, Place::Statement);
            return;
        case ')':
            Close(Frame::Paren);
            return;
        case ']':
            if (open.back().kind == Frame::Square && open.back().place == Place::Statement)
            {
                CloseTop();
                after = After::Statement;
                return;
            }
            Close(open.back().kind == Frame::Key ? Frame::Key : Frame::Square);
            return;
        case '}':
            Close(Frame::Brace);
            return;
        case '>':
            if (open.back().kind == Frame::Angle)
                CloseTop();
            else
                Binary(BinaryPriority(type), costs.link);
            return;
        case Luau::Lexeme::InterpStringEnd:
            Close(Frame::Interpolation);
            return;
        case ';':
            StartStatement();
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
        case Luau::Lexeme::ReservedReturn:
        case Luau::Lexeme::ReservedIn:
            Collapse();
            after = After::Operand;
            return;
        case Luau::Lexeme::Name:
            if (after == After::Member)
            {
                after = After::Expression;
                return;
            }
            Leaf();
            return;
        case Luau::Lexeme::QuotedString:
        case Luau::Lexeme::RawString:
            // A string after an expression is a call.
            if (after == After::Expression || after == After::Member)
                Suffix(0);
            else
                Leaf();
            return;
        case Luau::Lexeme::Number:
        case Luau::Lexeme::InterpStringSimple:
        case Luau::Lexeme::Dot3:
        case Luau::Lexeme::ReservedNil:
        case Luau::Lexeme::ReservedTrue:
        case Luau::Lexeme::ReservedFalse:
            Leaf();
            return;
        case Luau::Lexeme::ReservedFunction:
            if (after == After::Operand)
                Push(Frame::Function, Place::Operand);
            else
            {
                StartStatement();
                Push(Frame::Function, Place::Statement);
            }
            return;
        case Luau::Lexeme::ReservedDo:
            if (open.back().kind == Frame::LoopHeader || open.back().kind == Frame::ForHeader)
            {
                Collapse();
                open.back().kind = open.back().kind == Frame::ForHeader ? Frame::Loop : Frame::Block;
                after = After::Statement;
            }
            else
            {
                StartStatement();
                Push(Frame::Block, Place::Statement);
            }
            return;
        case Luau::Lexeme::ReservedWhile:
        case Luau::Lexeme::ReservedFor:
            StartStatement();
            Push(type == Luau::Lexeme::ReservedFor ? Frame::ForHeader : Frame::LoopHeader, Place::Statement);
            return;
        case Luau::Lexeme::ReservedRepeat:
            StartStatement();
            Push(Frame::Repeat, Place::Statement);
            return;
        case Luau::Lexeme::ReservedUntil:
            Collapse();
            if (open.back().kind == Frame::Repeat)
                open.back().kind = Frame::Until;
            after = After::Operand;
            return;
        case Luau::Lexeme::ReservedIf:
            if (after == After::Operand)
            {
                if (open.back().hasOperand)
                    Collapse();
                PushLevel({LevelKind::IfExpression, 0, 0, costs.ifExpression});
            }
            else
            {
                StartStatement();
                Push(Frame::Block, Place::Statement);
            }
            after = After::Operand;
            return;
        case Luau::Lexeme::ReservedThen:
        case Luau::Lexeme::ReservedElse:
        case Luau::Lexeme::ReservedElseif:
            if (size_t index = InnermostIf(type); index != kNone)
            {
                FoldAbove(index);
                levels[index].phase = type == Luau::Lexeme::ReservedThen ? 1 : 2;
                // elseif opens an if expression nested in the else branch, a lighter
                // level than the first
                if (type == Luau::Lexeme::ReservedElseif)
                    PushLevel({LevelKind::IfExpression, 0, 0, costs.elseIfExpression});
                after = After::Operand;
                return;
            }
            StartStatement();
            if (type == Luau::Lexeme::ReservedElseif)
                Push(Frame::ElseIf, Place::Statement);
            after = type == Luau::Lexeme::ReservedElseif ? After::Operand : After::Statement;
            return;
        case Luau::Lexeme::ReservedEnd:
            CloseByEnd();
            return;
        case Luau::Lexeme::ReservedLocal:
        case Luau::Lexeme::ReservedBreak:
        case Luau::Lexeme::Attribute:
            StartStatement();
            return;
        case '.':
        case ':':
            if (after == After::Expression)
            {
                Suffix(0);
                after = After::Member;
            }
            else
                Unary(costs.unary);
            return;
        case '?':
            // An optional type: a part of a flat union.
            return;
        case '|':
        case '&':
            // Unions and intersections are read as flat lists.
            Binary({1, 1}, 0);
            return;
        case Luau::Lexeme::DoubleColon:
            Binary({11, 11}, costs.link);
            return;
        case Luau::Lexeme::SkinnyArrow:
            // A function type's return type: the parser recurses through several calls.
            Binary({1, 1}, costs.arrow);
            return;
        case '-':
        case '#':
        case Luau::Lexeme::ReservedNot:
            if (after == After::Expression && type == '-')
                Binary(BinaryPriority(type), costs.link);
            else
                Unary(costs.unary);
            return;
        default:
            if (type >= Luau::Lexeme::Comment && type != Luau::Lexeme::ReservedAnd && type != Luau::Lexeme::ReservedOr)
                return; // comments, broken text, errors
            if (Priority priority = BinaryPriority(type); priority.left > 0)
                Binary(priority, costs.link);
            else
                Unary(costs.unary);
            return;
        }
    }

    const NestingCosts& costs;
    uint64_t limit;
    std::vector<Open> open;
    std::vector<Level> levels;
    uint64_t openCost = 0;
    After after = After::Statement;
    Luau::Location location;
    bool passed = false;
    SourceNesting result;
};

} // namespace

SourceNesting ScanNesting(const char* source, size_t size, const NestingCosts& costs, uint64_t limit,
                          bool stopAtReservedWord)
{
    return Scan(costs, limit).Run(source, size, stopAtReservedWord);
}

bool SourceFitsStack(const char* source, size_t size, const NestingCosts& costs, SourceNesting& nesting, char* message,
                     size_t messageSize)
{
    // What the parser and compiler may take below this frame, nothing else running below
    // them: seven eighths of the room, less what their first levels take.
    uintptr_t room = NativeStackRoomAt(NativeStackPosition()) / 8 * 7;
    uint64_t allowed = room > costs.base ? room - costs.base : 0;
    nesting = ScanNesting(source, size, costs, allowed);
    if (nesting.cost <= allowed)
        return true;
    std::snprintf(message, messageSize, kSourceNestsTooDeep, int(allowed / costs.function));
    return false;
}

char* CompileWithinStack(const char* source, size_t size, size_t* outSize)
{
    SourceNesting nesting;
    char text[160];
    if (SourceFitsStack(source, size, kCompileCosts, nesting, text, sizeof(text)))
        return luau_compile(source, size, nullptr, outSize);
    char message[200];
    int length = std::snprintf(message, sizeof(message), ":%d: %s", nesting.line + 1, text);
    if (length < 0)
        return nullptr;
    auto* bytes = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (bytes == nullptr)
        return nullptr;
    bytes[0] = 0;
    std::memcpy(bytes + 1, message, size_t(length));
    *outSize = size_t(length) + 1;
    return bytes;
}

} // namespace Quorvale::Lua
