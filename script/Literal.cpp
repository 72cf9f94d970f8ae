// Lua-literal text of nil, booleans, numbers, strings, tables and typed values.
#include "script/Literal.h"

#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace Quorvale::Lua {

namespace {

// Deep enough for any data a game stores; shallow enough for the native stack.
constexpr int kMaxDepth = 100;

// Writes the value at a stack index as literal text, recursing into tables. path holds only the
// tables open on the current branch, so a table reached again inside itself is a cycle, while one
// table shared by two sibling fields is simply written twice.
class LiteralWriter
{
public:
    explicit LiteralWriter(lua_State* L)
        : L(L)
        , vm(Lua::VM::FromState(L))
    {
    }

    void Write(int index, int depth, std::string& out)
    {
        switch (lua_type(L, index))
        {
        case LUA_TNIL:
            out += "nil";
            break;
        case LUA_TBOOLEAN:
            out += lua_toboolean(L, index) ? "true" : "false";
            break;
        case LUA_TNUMBER:
            AppendLiteralNumber(out, lua_tonumber(L, index));
            break;
        case LUA_TSTRING:
        {
            const char* text = lua_tostring(L, index);
            AppendLiteralString(out, text, std::strlen(text));
            break;
        }
        case LUA_TTABLE:
            WriteTable(index, depth, out);
            break;
        case LUA_TUSERDATA:
            WriteUserData(index, out);
            break;
        default:
            break; // functions, threads, vectors, buffers and light userdata vanish
        }
    }

private:
    void WriteTable(int index, int depth, std::string& out)
    {
        // The outermost table is depth 0, so tables nested 100 deep are written and the 101st
        // raises kLiteralTooDeep.
        if (depth >= kMaxDepth)
            luaL_error(L, "%s", kLiteralTooDeep);
        vm.CheckNativeStack(L);
        const void* table = lua_topointer(L, index);
        for (const void* open : path)
            if (open == table)
                luaL_error(L, "%s", kLiteralCycle);
        path.push_back(table);

        lua_checkstack(L, 4);
        out += '{';
        std::string key;
        std::string value;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // The value from lua_next sits at top and its key at top - 1. Write pushes nothing
            // lasting, so only the value is popped, which leaves the key for the next lua_next.
            int top = lua_gettop(L);
            key.clear();
            value.clear();
            Write(top - 1, depth + 1, key);
            Write(top, depth + 1, value);
            // A key or value that wrote nothing, such as a function, drops the whole pair, so {f =
            // print, 1} becomes {[1] = 1,}.
            if (!key.empty() && !value.empty())
            {
                out += '[';
                out += key;
                out += "] = ";
                out += value;
                out += ',';
            }
            lua_pop(L, 1);
        }
        out += '}';
        path.pop_back();
    }

    void WriteUserData(int index, std::string& out)
    {
        lua_checkstack(L, 4);
        // Without a metatable no type name is known, so the error names the Luau type instead.
        if (!lua_getmetatable(L, index))
            luaL_error(L, kUnsupportedType, luaL_typename(L, index));
        int mt = lua_gettop(L);
        lua_rawgetfield(L, mt, "__toliteral");
        if (lua_isfunction(L, -1))
        {
            lua_pushvalue(L, index);
            // The value is passed as the one argument and one result is kept. A number result also
            // passes lua_isstring and is appended as its text.
            if (VM::FromState(L).PCall(L, 1, 1))
            {
                if (lua_isstring(L, -1))
                {
                    size_t length = 0;
                    const char* text = lua_tolstring(L, -1, &length);
                    out.append(text, length);
                    // Clears the metatable, the __toliteral entry and the result, which leaves the
                    // stack as the caller had it.
                    lua_settop(L, mt - 1);
                    return;
                }
            }
            else
            {
                lua_pushnil(L); // keeps the layout the same as after a call that returned
            }
        }
        // Reached when __toliteral is absent, failed or returned something other than a string or
        // number. The __type field, if it is a string, names the type in the error.
        lua_rawgetfield(L, mt, "__type");
        const char* typeName = lua_tostring(L, -1);
        luaL_error(L, kUnsupportedType, typeName != nullptr ? typeName : luaL_typename(L, index));
    }

    lua_State* L;
    const Lua::VM& vm;
    std::vector<const void*> path;
};

} // namespace

void AppendLiteralNumber(std::string& out, double value)
{
    if (std::isnan(value))
    {
        out += "0/0";
        return;
    }
    if (std::isinf(value))
    {
        out += value > 0 ? "1/0" : "-1/0";
        return;
    }
    char buffer[32];
    // Seventeen significant digits are enough to read back any double exactly, so 0.1 is written
    // as 0.10000000000000001 and 1.0 as 1.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void AppendLiteralString(std::string& out, const char* text, size_t length)
{
    out += '"';
    for (size_t i = 0; i < length && text[i] != '\0'; ++i)
    {
        char c = text[i];
        // Control bytes other than the seven listed, and bytes above 127, are copied unchanged.
        switch (c)
        {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '[': out += "\\["; break;
        case '\\': out += "\\\\"; break;
        case ']': out += "\\]"; break;
        default: out += c; break;
        }
    }
    out += '"';
}

std::string ToLiteral(lua_State* L, int32_t index)
{
    std::string out;
    // An absolute index keeps naming the same value while WriteTable pushes keys and values above
    // it.
    LiteralWriter(L).Write(lua_absindex(L, index), 0, out);
    return out;
}

bool HasToLiteral(lua_State* L, const Type* type)
{
    // The top is restored whatever PushMetatable pushed. The check uses a raw lookup, so a
    // __toliteral reached only through __index does not count.
    int top = lua_gettop(L);
    type->PushMetatable(L);
    bool has = lua_istable(L, -1) && lua_rawgetfield(L, -1, "__toliteral") == LUA_TFUNCTION;
    lua_settop(L, top);
    return has;
}

} // namespace Quorvale::Lua
