// LuaSerializer: the writer and the reader of LuaValueStream. The reader trusts nothing
// it reads: a count never reaches past the bytes present, a text cut short keeps only the
// bytes that were there, and only registered Struct types of the right size are built.
#include "game/streams/LuaSerializer.h"

#include "game/streams/MemoryStream.h"
#include "game/streams/ValueStreamContext.h"
#include "script/Literal.h"
#include "script/TableShape.h"
#include "script/ThreadScratch.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Quorvale {

namespace {

constexpr const char* kStackOverflow = "stack overflow (%s)";

// Where a write goes: straight into a byte buffer (a whole stream made here), or through
// a caller's StreamWriter. Both put the same bytes in the same order.
class BufferSink
{
public:
    // The whole buffer is scratch, written from its start; Size() bytes of it are the stream.
    explicit BufferSink(std::vector<uint8_t>& scratch)
        : bytes(scratch)
    {
        if (bytes.size() < 128)
            bytes.resize(128);
        cursor = bytes.data();
        end = cursor + bytes.size();
    }

    void WriteByte(uint8_t value) { *Claim(1) = value; }
    void WriteUInt16(uint16_t value) { StoreLittleEndian<2>(Claim(2), value); }
    void WriteInt32(int32_t value) { StoreLittleEndian<4>(Claim(4), uint32_t(value)); }
    void WriteUInt64(uint64_t value) { StoreLittleEndian<8>(Claim(8), value); }
    void WriteDouble(double value) { StoreLittleEndian<8>(Claim(8), std::bit_cast<uint64_t>(value)); }
    void Write(const void* data, int32_t offset, uint32_t count)
    {
        if (count > 0)
            std::memcpy(Claim(count), static_cast<const uint8_t*>(data) + offset, count);
    }
    void WriteText(const char* text, size_t length)
    {
        auto n = uint16_t(length); // modulo 65536, as StreamWriter
        WriteUInt16(n);
        Write(text, 0, n);
    }
    void WriteString(const std::string& text) { WriteText(text.data(), text.size()); }

    const uint8_t* Data() const { return bytes.data(); }
    size_t Size() const { return size_t(cursor - bytes.data()); }

private:
    // A MemoryStream holds at most 4 GiB - 1 bytes, and a serialization that needs more
    // fails the same way.
    static constexpr uint64_t kMaximumLength = 0xFFFFFFFFu;

    // Room for count more bytes, which the caller fills. The buffer never grows past the
    // size limit, so a claim that fits the buffer fits the limit.
    uint8_t* Claim(size_t count)
    {
        if (count > size_t(end - cursor)) [[unlikely]]
            Grow(count);
        uint8_t* at = cursor;
        cursor += count;
        return at;
    }

    void Grow(size_t count)
    {
        size_t used = Size();
        if (uint64_t(used) + count > kMaximumLength)
            throw std::length_error(kMemoryStreamTooLarge);
        bytes.resize(std::min<uint64_t>(std::max(bytes.size() * 2, used + count), kMaximumLength));
        cursor = bytes.data() + used;
        end = bytes.data() + bytes.size();
    }

    template <size_t Count> static void StoreLittleEndian(uint8_t* at, uint64_t value)
    {
        if constexpr (std::endian::native == std::endian::little)
        {
            std::memcpy(at, &value, Count);
        }
        else
        {
            for (size_t i = 0; i < Count; ++i)
                at[i] = uint8_t(value >> (8 * i));
        }
    }

    std::vector<uint8_t>& bytes;
    uint8_t* cursor; // the next byte to write
    uint8_t* end;    // the end of the buffer's room
};

// Where a whole serialization is built: a buffer each thread keeps from one to the next,
// so that a serialization allocates nothing but its result. One begun inside another (from
// a call into the game or a literal's script) builds in a buffer of its own.
class ScratchBuffer
{
public:
    ScratchBuffer()
        : kept(keptInUse ? nullptr : &Lua::ThreadScratch<KeptBytes>::OfThisThread().bytes)
    {
        keptInUse = keptInUse || kept != nullptr;
    }

    ~ScratchBuffer()
    {
        if (kept == nullptr)
            return;
        keptInUse = false;
        if (kept->size() > kKeptSize)
            std::vector<uint8_t>().swap(*kept);
    }

    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::vector<uint8_t>& Bytes() { return kept != nullptr ? *kept : own; }

private:
    // What a thread keeps between serializations; a larger buffer is given back.
    static constexpr size_t kKeptSize = 64 * 1024;
    struct KeptBytes
    {
        std::vector<uint8_t> bytes;
    };

    static thread_local bool keptInUse;
    // The thread's kept buffer while this one uses it; null for a buffer of its own.
    std::vector<uint8_t>* kept;
    std::vector<uint8_t> own;
};

thread_local bool ScratchBuffer::keptInUse = false;

class StreamSink
{
public:
    explicit StreamSink(StreamWriter& target)
        : writer(target)
    {
    }

    void WriteByte(uint8_t value) { writer.WriteByte(value); }
    void WriteUInt16(uint16_t value) { writer.WriteUInt16(value); }
    void WriteInt32(int32_t value) { writer.WriteInt32(value); }
    void WriteUInt64(uint64_t value) { writer.WriteUInt64(value); }
    void WriteDouble(double value) { writer.WriteDouble(value); }
    void Write(const void* data, int32_t offset, uint32_t count) { writer.Write(data, offset, count); }
    void WriteText(const char* text, size_t length) { writer.WriteString(std::string(text, length)); }
    void WriteString(const std::string& text) { writer.WriteString(text); }

private:
    StreamWriter& writer;
};

// Steps through a table's entries in lua_next's order, pushing each key and value. It goes
// by slot (lua_rawiter), which is lua_next without finding the last key again, while only
// the walk itself runs. Code outside the serializer (the game's answers, a literal's
// script) may change the table under the walk: from then on the walk goes on from its
// key, as lua_next does, so it visits what lua_next would.
class TableEntries
{
public:
    TableEntries(lua_State* L, int table)
        : L(L)
        , table(table)
    {
    }

    // Drops the entry before, if any, and pushes the next key and value; false at the end,
    // with nothing of the walk left on the stack.
    bool Next()
    {
        if (byKey)
        {
            lua_pop(L, 1); // the value; lua_next goes on from the key under it
            return lua_next(L, table) != 0;
        }
        if (slot > 0)
            lua_pop(L, 2);
        slot = lua_rawiter(L, table, slot);
        return slot >= 0;
    }

    void FollowKeys() { byKey = true; }

private:
    lua_State* L;
    int table;
    int slot = 0; // where lua_rawiter goes on from
    bool byKey = false;
};

template <class Sink> class ValueWriter
{
public:
    ValueWriter(lua_State* L, Sink& writer, ValueStreamContext& context)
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
            WriteString(index);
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
    void WriteString(int index)
    {
        // The text ends at its first zero byte.
        const char* text = lua_tostring(L, index);
        writer.WriteByte(LuaSerializer::String);
        writer.WriteText(text, std::strlen(text));
    }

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
        {
            ++outsideCalls;
            arrayForm = context.IsApiVersionAtLeast(1, 60, 0) ? 1 : 0;
        }
        return arrayForm == 1;
    }

    bool LiteralFormAllowed()
    {
        if (literalForm < 0)
        {
            ++outsideCalls;
            literalForm = context.IsApiVersionAtLeast(1, 64, 0) ? 1 : 0;
        }
        return literalForm == 1;
    }

    void WriteTable(int index, int depth)
    {
        if (depth >= LuaSerializer::kMaxDepth)
            luaL_error(L, kStackOverflow, kSerializeContext);
        vm.CheckNativeStack(L);
        luaL_checkstack(L, 2, kSerializeContext);

        // The version is asked first, then the count raises before any value is visited.
        bool allowed = ArrayFormAllowed();
        Lua::TableShape shape = Lua::ReadTableShape(L, index, LuaSerializer::kMaxTableEntries);
        if (shape.count > LuaSerializer::kMaxTableEntries)
            luaL_error(L, kTooManyTableEntries, LuaSerializer::kMaxTableEntries);
        bool array = allowed && shape.sequence;
        if (array)
        {
            writer.WriteByte(LuaSerializer::Array);
            writer.WriteUInt16(uint16_t(shape.count));
        }
        else if (shape.count > LuaSerializer::kMaxSmallTableEntries)
        {
            writer.WriteByte(LuaSerializer::Table);
            writer.WriteUInt16(uint16_t(shape.count));
        }
        else
        {
            writer.WriteByte(LuaSerializer::SmallTable);
            writer.WriteByte(uint8_t(shape.count));
        }

        int key = lua_gettop(L) + 1;
        TableEntries entries(L, index);
        while (entries.Next())
        {
            uint32_t callsBefore = outsideCalls;
            if (!array)
                Write(key, depth + 1);
            Write(key + 1, depth + 1);
            if (outsideCalls != callsBefore)
                entries.FollowKeys();
        }
    }

    void WriteUserData(int index)
    {
        TypedUserData* value = Lua::ToTypedUserData(L, index);
        // The header is writable by the host; only a record of this VM is trusted as a type.
        if (value == nullptr || value->type == nullptr || !OwnsType(value->type))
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
        ++outsideCalls;
        if (uint32_t networkId = context.GetNetworkId(L, index, value); networkId != 0)
        {
            writer.WriteByte(LuaSerializer::NetworkObject);
            writer.WriteInt32(int32_t(networkId));
            return;
        }
        if (LiteralFormAllowed() && Lua::HasToLiteral(L, type))
        {
            ++outsideCalls;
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

    // Records are never dropped while their VM runs, so one found to be this VM's stays so.
    bool OwnsType(const Type* type)
    {
        if (type == ownedType)
            return true;
        if (!vm.OwnsType(type))
            return false;
        ownedType = type;
        return true;
    }

    lua_State* L;
    Sink& writer;
    ValueStreamContext& context;
    Lua::VM& vm;
    int arrayForm = -1; // the game's answers, asked once per write
    int literalForm = -1;
    const Type* ownedType = nullptr; // the last record found to be this VM's
    // Calls into the game or a script, which may change any table: a walk under way then
    // goes on by key.
    uint32_t outsideCalls = 0;
};

// Where a read comes from: bytes in place, or a caller's StreamReader. Both read the same
// way: a read that runs short consumes what is left and yields 0 (or the text that was
// there), and nothing is read past the end.
class ByteSource
{
public:
    ByteSource(const uint8_t* bytes, uint32_t size)
        : data(bytes)
        , length(size)
    {
    }

    uint32_t Remaining() const { return length - position; }
    // The next byte without reading it, or -1 at the end.
    int PeekByte() const { return position < length ? data[position] : -1; }
    uint8_t ReadByte() { return uint8_t(ReadLittleEndian<1>()); }
    uint16_t ReadUInt16() { return uint16_t(ReadLittleEndian<2>()); }
    int32_t ReadInt32() { return int32_t(uint32_t(ReadLittleEndian<4>())); }
    uint64_t ReadUInt64() { return ReadLittleEndian<8>(); }
    double ReadDouble() { return std::bit_cast<double>(ReadLittleEndian<8>()); }
    int32_t Read(void* buffer, int32_t offset, uint32_t count)
    {
        uint32_t n = std::min(count, Remaining());
        if (n > 0)
            std::memcpy(static_cast<uint8_t*>(buffer) + offset, data + position, n);
        position += n;
        return int32_t(n);
    }
    // A uint16 length, then that many bytes (fewer at the end), up to the first zero byte;
    // pushed without a copy in between.
    void PushString(lua_State* L)
    {
        uint16_t declared = ReadUInt16();
        uint32_t n = std::min<uint32_t>(declared, Remaining());
        const auto* text = reinterpret_cast<const char*>(data + position);
        position += n;
        const void* zero = std::memchr(text, 0, n);
        lua_pushlstring(L, text, zero != nullptr ? size_t(static_cast<const char*>(zero) - text) : n);
    }
    std::string ReadString()
    {
        uint16_t declared = ReadUInt16();
        uint32_t n = std::min<uint32_t>(declared, Remaining());
        const auto* text = reinterpret_cast<const char*>(data + position);
        position += n;
        const void* zero = std::memchr(text, 0, n);
        return std::string(text, zero != nullptr ? size_t(static_cast<const char*>(zero) - text) : n);
    }

private:
    template <uint32_t Count> uint64_t ReadLittleEndian()
    {
        if (Remaining() < Count)
        {
            position = length;
            return 0;
        }
        uint64_t value = 0;
        if constexpr (std::endian::native == std::endian::little)
        {
            std::memcpy(&value, data + position, Count);
        }
        else
        {
            for (uint32_t i = 0; i < Count; ++i)
                value |= uint64_t(data[position + i]) << (8 * i);
        }
        position += Count;
        return value;
    }

    const uint8_t* data;
    uint32_t length;
    uint32_t position = 0;
};

class StreamSource
{
public:
    explicit StreamSource(StreamReader& source)
        : reader(source)
        , stream(*source.GetStream())
    {
    }

    uint32_t Remaining() { return stream.GetLength() - stream.GetPosition(); }
    int PeekByte()
    {
        uint8_t next = 0;
        if (stream.Read(&next, 0, 1) != 1)
            return -1;
        stream.Seek(-1, 1);
        return next;
    }
    uint8_t ReadByte() { return reader.ReadByte(); }
    uint16_t ReadUInt16() { return reader.ReadUInt16(); }
    int32_t ReadInt32() { return reader.ReadInt32(); }
    uint64_t ReadUInt64() { return reader.ReadUInt64(); }
    double ReadDouble() { return reader.ReadDouble(); }
    int32_t Read(void* buffer, int32_t offset, uint32_t count) { return reader.Read(buffer, offset, count); }
    void PushString(lua_State* L)
    {
        std::string text = reader.ReadString();
        lua_pushlstring(L, text.data(), text.size());
    }
    std::string ReadString() { return reader.ReadString(); }

private:
    StreamReader& reader;
    Stream& stream;
};

template <class Source> class ValueReader
{
public:
    ValueReader(lua_State* L, Source& reader, ValueStreamContext& context)
        : L(L)
        , reader(reader)
        , context(context)
        , vm(Lua::VM::FromState(L))
    {
    }

    // One value of a stream, with room made for it.
    void Read(int depth)
    {
        luaL_checkstack(L, 1, kDeserializeContext);
        ReadValue(depth);
    }

    // One value, where the caller made room for it: a table makes room for its entry and
    // its key at once, so the values inside need no check each.
    void ReadValue(int depth)
    {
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
            reader.PushString(L);
            break;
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
    uint32_t Remaining() { return reader.Remaining(); }

    void CheckDepth(int depth)
    {
        if (depth >= LuaSerializer::kMaxDepth)
            luaL_error(L, kStackOverflow, kDeserializeContext);
        vm.CheckNativeStack(L);
    }

    // Every pair takes at least two bytes and every value one, so the bytes left bound
    // what a count can honestly ask for. A table with both kinds of keys is written with
    // its array part first: a leading key 1 gets its array slot from the start, since
    // inserted into a table without one it would make Luau rebuild the table with no room
    // for the other keys, which would then regrow it one at a time.
    void ReadPairs(uint32_t count, int depth)
    {
        CheckDepth(depth);
        luaL_checkstack(L, 3, kDeserializeContext);
        uint32_t entries = std::min(count, Remaining() / 2);
        uint32_t arrayPart = count > 0 && reader.PeekByte() == LuaSerializer::NumberOne ? 1 : 0;
        lua_createtable(L, int(arrayPart), int(entries > arrayPart ? entries - arrayPart : 0));
        for (uint32_t i = 0; i < count && Remaining() > 0; ++i)
        {
            ReadValue(depth + 1);
            ReadValue(depth + 1);
            lua_rawset(L, -3); // a nil or NaN key raises the table-index error
        }
    }

    void ReadArray(uint32_t count, int depth)
    {
        CheckDepth(depth);
        luaL_checkstack(L, 2, kDeserializeContext);
        lua_createtable(L, int(std::min(count, Remaining())), 0);
        for (uint32_t i = 1; i <= count && Remaining() > 0; ++i)
        {
            ReadValue(depth + 1);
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
        Type* type = FindType(code);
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

    // A code keeps its record for the VM's life, so the last one found is asked again
    // without the registry: a payload's Structs are mostly of one or two types.
    Type* FindType(TypeCode code)
    {
        if (lastType != nullptr && lastType->code == code)
            return lastType;
        Type* type = Lua::FindType(L, code);
        if (type != nullptr)
            lastType = type;
        return type;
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
    Source& reader;
    ValueStreamContext& context;
    const Lua::VM& vm;
    int unreadLiterals = 0;
    Type* lastType = nullptr;
};

} // namespace

void LuaSerializer::Serialize(std::vector<uint8_t>& out, lua_State* L, int firstIndex, int count,
                              ValueStreamContext& context)
{
    // The bytes go to out only when all is written: an error (too many entries, too deep)
    // leaves out as it was.
    ScratchBuffer scratch;
    BufferSink sink(scratch.Bytes());
    if (count > 0)
    {
        int first = lua_absindex(L, firstIndex);
        ValueWriter<BufferSink> values(L, sink, context);
        for (int i = 0; i < count; ++i)
            values.Write(first + i, 0);
    }
    out.assign(sink.Data(), sink.Data() + sink.Size());
}

void LuaSerializer::Serialize(std::vector<uint8_t>& out, lua_State* L, int firstIndex, int count)
{
    Serialize(out, L, firstIndex, count, ValueStreamContext::FromState(L));
}

int LuaSerializer::Deserialize(lua_State* L, const uint8_t* data, uint32_t length, ValueStreamContext& context)
{
    ByteSource source(data, length);
    ValueReader<ByteSource> values(L, source, context);
    int count = 0;
    while (source.Remaining() > 0)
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
    StreamSink sink(writer);
    ValueWriter<StreamSink>(L, sink, ValueStreamContext::FromState(L)).Write(absolute, 0);
}

void LuaSerializer::DeserializeValue(lua_State* L, StreamReader& reader)
{
    StreamSource source(reader);
    ValueReader<StreamSource> values(L, source, ValueStreamContext::FromState(L));
    values.Read(0);
    values.ReportUnreadLiterals();
}

} // namespace Quorvale
