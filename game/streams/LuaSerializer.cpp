// LuaSerializer: the writer and the reader of LuaValueStream. The reader trusts nothing
// it reads: a count never reaches past the bytes present, a text cut short keeps only the
// bytes that were there, and only registered Struct types of the right size are built.
#include "game/streams/LuaSerializer.h"

#include "game/streams/MemoryStream.h"
#include "game/streams/ValueStreamContext.h"
#include "script/Literal.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Quorvale {

namespace {

constexpr const char* kStackOverflow = "stack overflow (%s)";

class ValueWriter
{
public:
    ValueWriter(lua_State* L, StreamWriter& writer, ValueStreamContext& context)
        : L(L)
        , writer(writer)
        , context(context)
        , vm(Lua::VM::FromState(L))
    {
    }

    void Write(int index, int depth)
    {
        switch (lua_type(L, index))
        {
        case LUA_TNIL:
            writer.WriteByte(LuaSerializer::Nil);
            break;
        case LUA_TBOOLEAN:
            writer.WriteByte(lua_toboolean(L, index) ? LuaSerializer::True : LuaSerializer::False);
            break;
        case LUA_TNUMBER:
            WriteNumber(lua_tonumber(L, index));
            break;
        case LUA_TSTRING:
            writer.WriteByte(LuaSerializer::String);
            writer.WriteCString(lua_tostring(L, index));
            break;
        case LUA_TTABLE:
            WriteTable(index, depth);
            break;
        case LUA_TUSERDATA:
            WriteUserData(index);
            break;
        default:
            // Functions, threads, light userdata, integers, vectors and buffers have no
            // form; they still take one value's place, so pair counts stay right.
            writer.WriteByte(LuaSerializer::Nil);
            break;
        }
    }

private:
    void WriteNumber(double value)
    {
        if (value == 1)
        {
            writer.WriteByte(LuaSerializer::NumberOne);
        }
        else if (value == 0) // negative zero too: it reads back as +0
        {
            writer.WriteByte(LuaSerializer::NumberZero);
        }
        else
        {
            writer.WriteByte(LuaSerializer::Number);
            writer.WriteDouble(value);
        }
    }

    bool ArrayFormAllowed()
    {
        if (arrayForm < 0)
            arrayForm = context.IsApiVersionAtLeast(1, 60, 0) ? 1 : 0;
        return arrayForm == 1;
    }

    bool LiteralFormAllowed()
    {
        if (literalForm < 0)
            literalForm = context.IsApiVersionAtLeast(1, 64, 0) ? 1 : 0;
        return literalForm == 1;
    }

    void WriteTable(int index, int depth)
    {
        if (depth >= LuaSerializer::kMaxDepth)
            luaL_error(L, kStackOverflow, kSerializeContext);
        luaL_checkstack(L, 2, kSerializeContext);

        bool array = ArrayFormAllowed();
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            if (count == LuaSerializer::kMaxTableEntries)
                luaL_error(L, kTooManyTableEntries, LuaSerializer::kMaxTableEntries);
            ++count;
            if (array && (lua_type(L, -2) != LUA_TNUMBER || lua_tonumber(L, -2) != double(count)))
                array = false;
            lua_pop(L, 1);
        }

        if (array)
        {
            writer.WriteByte(LuaSerializer::Array);
            writer.WriteUInt16(uint16_t(count));
        }
        else if (count > LuaSerializer::kMaxSmallTableEntries)
        {
            writer.WriteByte(LuaSerializer::Table);
            writer.WriteUInt16(uint16_t(count));
        }
        else
        {
            writer.WriteByte(LuaSerializer::SmallTable);
            writer.WriteByte(uint8_t(count));
        }

        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            int top = lua_gettop(L);
            if (!array)
                Write(top - 1, depth + 1);
            Write(top, depth + 1);
            lua_pop(L, 1);
        }
    }

    void WriteUserData(int index)
    {
        TypedUserData* value = Lua::ToTypedUserData(L, index);
        // The header is writable by the host; only a record of this VM is trusted as a type.
        if (value == nullptr || value->type == nullptr || !vm.OwnsType(value->type))
        {
            writer.WriteByte(LuaSerializer::Nil);
            return;
        }
        Type* type = value->type;
        if (type->IsStruct())
        {
            WriteStruct(index, value, type);
            return;
        }
        if (uint32_t networkId = context.GetNetworkId(L, index, value); networkId != 0)
        {
            writer.WriteByte(LuaSerializer::NetworkObject);
            writer.WriteInt32(int32_t(networkId));
            return;
        }
        if (LiteralFormAllowed() && Lua::HasToLiteral(L, type))
        {
            std::string text = Lua::ToLiteral(L, index);
            writer.WriteByte(LuaSerializer::Literal);
            writer.WriteString(text);
            return;
        }
        writer.WriteByte(LuaSerializer::Nil);
    }

    void WriteStruct(int index, TypedUserData* value, const Type* type)
    {
        writer.WriteByte(LuaSerializer::Struct);
        writer.WriteUInt64(type->code);
        writer.WriteUInt16(type->size);
        // A value made before its type was registered again with a larger size holds
        // fewer bytes; the missing ones go out as zeros rather than read past its end.
        size_t held = size_t(lua_objlen(L, index)) - kTypedUserDataHeaderSize;
        size_t present = std::min<size_t>(type->size, held);
        writer.Write(Payload(value), 0, uint32_t(present));
        static const uint8_t zeros[64] = {};
        for (size_t missing = type->size - present; missing > 0;)
        {
            size_t n = std::min(missing, sizeof(zeros));
            writer.Write(zeros, 0, uint32_t(n));
            missing -= n;
        }
    }

    lua_State* L;
    StreamWriter& writer;
    ValueStreamContext& context;
    Lua::VM& vm;
    int arrayForm = -1; // the game's answers, asked once per write
    int literalForm = -1;
};

class ValueReader
{
public:
    ValueReader(lua_State* L, StreamReader& reader, ValueStreamContext& context)
        : L(L)
        , reader(reader)
        , stream(*reader.GetStream())
        , context(context)
    {
    }

    void Read(int depth)
    {
        luaL_checkstack(L, 1, kDeserializeContext);
        switch (reader.ReadByte())
        {
        case LuaSerializer::Nil:
            lua_pushnil(L);
            break;
        case LuaSerializer::True:
            lua_pushboolean(L, 1);
            break;
        case LuaSerializer::False:
            lua_pushboolean(L, 0);
            break;
        case LuaSerializer::Number:
            lua_pushnumber(L, reader.ReadDouble());
            break;
        case LuaSerializer::String:
        {
            std::string text = reader.ReadString();
            lua_pushlstring(L, text.data(), text.size());
            break;
        }
        case LuaSerializer::SmallTable:
            ReadPairs(reader.ReadByte(), depth);
            break;
        case LuaSerializer::Table:
            ReadPairs(reader.ReadUInt16(), depth);
            break;
        case LuaSerializer::NetworkObject:
            ReadNetworkObject();
            break;
        case LuaSerializer::NumberOne:
            lua_pushnumber(L, 1);
            break;
        case LuaSerializer::NumberZero:
            lua_pushnumber(L, 0);
            break;
        case LuaSerializer::Struct:
            ReadStruct();
            break;
        case LuaSerializer::Array:
            ReadArray(reader.ReadUInt16(), depth);
            break;
        case LuaSerializer::Literal:
            ReadLiteral();
            break;
        default:
            lua_pushnil(L);
            break;
        }
    }

    // One line for the whole stream, so that a peer cannot turn each byte it sends into a
    // line of the host's log.
    void ReportUnreadLiterals()
    {
        if (unreadLiterals > 0)
            Lua::VM::FromState(L).Log(L, Lua::LogLevelError, kLiteralsNotRead, kDeserializeContext, unreadLiterals);
    }

private:
    uint32_t Remaining() { return stream.GetLength() - stream.GetPosition(); }

    void CheckDepth(int depth)
    {
        if (depth >= LuaSerializer::kMaxDepth)
            luaL_error(L, kStackOverflow, kDeserializeContext);
    }

    // Every pair takes at least two bytes and every value one, so the bytes left bound
    // what a count can honestly ask for.
    void ReadPairs(uint32_t count, int depth)
    {
        CheckDepth(depth);
        lua_createtable(L, 0, int(std::min(count, Remaining() / 2)));
        for (uint32_t i = 0; i < count && Remaining() > 0; ++i)
        {
            Read(depth + 1);
            Read(depth + 1);
            lua_settable(L, -3); // a nil or NaN key raises the table-index error
        }
    }

    void ReadArray(uint32_t count, int depth)
    {
        CheckDepth(depth);
        lua_createtable(L, int(std::min(count, Remaining())), 0);
        for (uint32_t i = 1; i <= count && Remaining() > 0; ++i)
        {
            Read(depth + 1);
            lua_rawseti(L, -2, int(i));
        }
    }

    void ReadNetworkObject()
    {
        auto networkId = uint32_t(reader.ReadInt32());
        if (networkId == 0)
            lua_pushnil(L); // 0 is never a networked object
        else
            context.PushNetworkObject(L, networkId);
    }

    void ReadStruct()
    {
        TypeCode code = reader.ReadUInt64();
        uint16_t size = reader.ReadUInt16();
        Type* type = Lua::FindType(L, code);
        // Only a registered Struct type's payload is plain bytes; any other type's payload
        // is the binding's or the game's own and is never taken from the wire.
        if (type == nullptr || !type->IsStruct() || size != type->size)
        {
            Skip(size);
            lua_pushnil(L);
            return;
        }
        TypedUserData* value = type->NewUserData(L); // zero-filled: a short read leaves zeros
        reader.Read(Payload(value), 0, size);
    }

    void Skip(uint32_t count)
    {
        uint8_t scratch[256];
        while (count > 0)
        {
            int32_t got = reader.Read(scratch, 0, std::min<uint32_t>(count, sizeof(scratch)));
            if (got <= 0)
                return;
            count -= uint32_t(got);
        }
    }

    void ReadLiteral()
    {
        std::string text = reader.ReadString();
        if (context.LoadLiteral(L, kDeserializeContext, text))
            return;
        lua_pushnil(L);
        ++unreadLiterals;
    }

    lua_State* L;
    StreamReader& reader;
    Stream& stream;
    ValueStreamContext& context;
    int unreadLiterals = 0;
};

} // namespace

void LuaSerializer::Serialize(std::vector<uint8_t>& out, lua_State* L, int firstIndex, int count,
                              ValueStreamContext& context)
{
    // The stream is a local: an error (too many entries, too deep) drops what was written.
    MemoryStream stream(128);
    StreamWriter writer(&stream);
    if (count > 0)
    {
        int first = lua_absindex(L, firstIndex);
        ValueWriter values(L, writer, context);
        for (int i = 0; i < count; ++i)
            values.Write(first + i, 0);
    }
    out = stream.ToVector();
}

void LuaSerializer::Serialize(std::vector<uint8_t>& out, lua_State* L, int firstIndex, int count)
{
    Serialize(out, L, firstIndex, count, ValueStreamContext::FromState(L));
}

int LuaSerializer::Deserialize(lua_State* L, const uint8_t* data, uint32_t length, ValueStreamContext& context)
{
    // Borrowed: the reader only reads, so the const bytes are never written through.
    MemoryStream stream(const_cast<uint8_t*>(data), length, false);
    StreamReader reader(&stream);
    ValueReader values(L, reader, context);
    int count = 0;
    while (stream.GetPosition() < length)
    {
        values.Read(0);
        ++count;
    }
    values.ReportUnreadLiterals();
    return count;
}

int LuaSerializer::Deserialize(lua_State* L, const uint8_t* data, uint32_t length)
{
    return Deserialize(L, data, length, ValueStreamContext::FromState(L));
}

void LuaSerializer::SerializeValue(lua_State* L, int index, StreamWriter& writer)
{
    int absolute = lua_absindex(L, index);
    ValueWriter(L, writer, ValueStreamContext::FromState(L)).Write(absolute, 0);
}

void LuaSerializer::DeserializeValue(lua_State* L, StreamReader& reader)
{
    ValueReader values(L, reader, ValueStreamContext::FromState(L));
    values.Read(0);
    values.ReportUnreadLiterals();
}

} // namespace Quorvale
