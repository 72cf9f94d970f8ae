// Throughput of the value stream: Serialize + Deserialize of a representative event
// payload, of a 4096-element array and of a table of 1,000 string keys, beside a bare
// lua_next walk that reads every key and value of the same table, and a plain memcpy of
// the same bytes.
#include "game/streams/LuaSerializer.h"
#include "game/streams/ValueStreamContext.h"
#include "quorvale/script.h"
#include "script/Type.h"
#include "script/VM.h"

#include <benchmark/benchmark.h>
#include <lualib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvale;

namespace {

// The game as the value stream sees it on a world server: the newest forms, no objects.
class BenchContext final : public ValueStreamContext
{
public:
    // Every version check passes, so the serializer always takes the same branch on each run;
    // every object gets network id 0 and any network object reads back as nil.
    bool IsApiVersionAtLeast(int32_t, int32_t, int32_t) override { return true; }
    uint32_t GetNetworkId(lua_State*, int32_t, TypedUserData*) override { return 0; }
    void PushNetworkObject(lua_State* L, uint32_t) override { lua_pushnil(L); }
    bool LoadLiteral(lua_State*, const std::string&, const std::string&) override { return false; }
};

// Hashed from the same name that Payload registers; the two strings must stay equal or
// CheckTypeCode in NewVector will not find the type.
constexpr TypeCode kVectorCode = HashTypeName("BenchVector3");

// BenchVector3.new(x, y, z): each argument is checked as a number and narrowed to float, and the
// three floats fill the 12 bytes the descriptor declares for the type.
int NewVector(lua_State* L)
{
    float xyz[3] = {float(luaL_checknumber(L, 1)), float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3))};
    TypedUserData* value = Lua::CheckTypeCode(L, kVectorCode)->NewUserData(L);
    std::memcpy(Payload(value), xyz, sizeof(xyz));
    return 1;
}

// VM log callback that drops every message, so script output does not disturb the timings.
void IgnoreLog(lua_State*, int32_t, const char*, const char*) {}

// One VM holding one payload value at the top of its stack.
class Payload
{
public:
    // Order matters: the type and the context must be in place before the source runs and before
    // its result is serialized. The one serialization here gives bytes, whose size every benchmark
    // reports as bytes processed.
    explicit Payload(const char* source)
    {
        Lua::VMOptions options{IgnoreLog, nullptr, 0};
        L = qv_Lua_CreateVM(&options);
        static const TypeMember staticMethods[] = {{"new", NewVector}, {nullptr, nullptr}};
        static const TypeMember none[] = {{nullptr, nullptr}};
        // The empty entry ends the list.
        const TypeDescriptor types[] = {
            {"BenchVector3", 0, 0, TypeFlagStruct, 12, staticMethods, none, none, none, none, none, none},
            {},
        };
        qv_Lua_RegisterTypes(L, types);
        ValueStreamContext::Attach(L, &context);
        Lua::ByteCode* code = qv_Lua_Compile(source);
        // The source must return exactly one value, which stays on the stack as the payload.
        if (qv_Lua_Run(L, code, 1) != 1)
            throw std::runtime_error("payload source failed");
        qv_Lua_FreeByteCode(code);
        // Stored as an absolute index, so values pushed later do not shift it.
        index = lua_gettop(L);
        LuaSerializer::Serialize(bytes, L, index, 1);
    }
    ~Payload() { delete qv_Lua_FreeVM(L); }

    lua_State* L;
    int index;
    std::vector<uint8_t> bytes;
    // Attached to L by address in the constructor, so it has to live as long as L does.
    BenchContext context;
};

// Mixes integers, fractions, strings, both booleans, two BenchVector3 userdata and a nested table
// with string keys and one integer key.
const char* const kEventPayload = R"(
    return {
        playerId = 1234567, name = "Wanderer", score = 9876.5, alive = true, flags = false,
        level = 1, combo = 0, ratio = 0.125, message = "You found a hidden passage!",
        zone = "north-gate", ticks = 3600, health = 87.25,
        origin = BenchVector3.new(10.5, 0, -3.25), target = BenchVector3.new(-1, 2.5, 40),
        stats = {strength = 12, agility = 7.5, title = "scout", [1] = "first"},
        kind = "damage",
    })";

// 4096 numbers at keys 1 to 4096, from 0.5 up to 2048.
const char* const kArray = "local t = {} for i = 1, 4096 do t[i] = i * 0.5 end return t";

// 1000 string keys, 'key1' to 'key1000', each holding a number.
const char* const kStringKeys = "local t = {} for i = 1, 1000 do t['key' .. i] = i * 0.5 end return t";

// Reads what a serializer has to read of every entry: the key and value types, numbers,
// string bytes, and nested tables entered the same way.
double Walk(lua_State* L, int index)
{
    // Every value read is folded into sum, so DoNotOptimize on the result keeps the reads.
    double sum = 0;
    // The nil starts lua_next at the first entry; index must be absolute because the key and value
    // pushed here would shift a relative one.
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        // Slot -2 is the key and slot -1 the value.
        for (int slot = -2; slot <= -1; ++slot)
            switch (lua_type(L, slot))
            {
            case LUA_TNUMBER:
                sum += lua_tonumber(L, slot);
                break;
            case LUA_TSTRING:
            {
                size_t length = 0;
                const char* text = lua_tolstring(L, slot, &length);
                // Lua strings always end in a zero byte, so text[0] can be read even when length
                // is 0.
                sum += double(length) + text[0];
                break;
            }
            case LUA_TTABLE:
                // The nested table is walked through its absolute index, because Walk pushes onto
                // the same stack.
                sum += Walk(L, lua_absindex(L, slot));
                break;
            case LUA_TBOOLEAN:
                sum += lua_toboolean(L, slot);
                break;
            case LUA_TUSERDATA:
                // Only the address is read, never the userdata's bytes.
                sum += double(reinterpret_cast<uintptr_t>(lua_touserdata(L, slot)) & 1);
                break;
            default:
                break;
            }
        // Pops the value and leaves the key for the next lua_next.
        lua_pop(L, 1);
    }
    return sum;
}

void BareWalk(benchmark::State& state, const char* source)
{
    Payload payload(source);
    for (auto _ : state)
        benchmark::DoNotOptimize(Walk(payload.L, payload.index));
    // Reported against the serialized size, so its rate compares with the stream rows for the same
    // table.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.bytes.size()));
}

void RoundTrip(benchmark::State& state, const char* source)
{
    Payload payload(source);
    std::vector<uint8_t> out;
    int top = lua_gettop(payload.L);
    for (auto _ : state)
    {
        LuaSerializer::Serialize(out, payload.L, payload.index, 1);
        LuaSerializer::Deserialize(payload.L, out.data(), uint32_t(out.size()));
        // Drops what Deserialize pushed, so the stack size is the same at the start of every
        // iteration.
        lua_settop(payload.L, top);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.bytes.size()));
    state.counters["stream_bytes"] = double(payload.bytes.size());
}

void Serialize(benchmark::State& state, const char* source)
{
    Payload payload(source);
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        LuaSerializer::Serialize(out, payload.L, payload.index, 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.bytes.size()));
}

void Deserialize(benchmark::State& state, const char* source)
{
    Payload payload(source);
    int top = lua_gettop(payload.L);
    for (auto _ : state)
    {
        // Reads back the bytes serialized once in Payload's constructor.
        LuaSerializer::Deserialize(payload.L, payload.bytes.data(), uint32_t(payload.bytes.size()));
        lua_settop(payload.L, top);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.bytes.size()));
}

void Memcpy(benchmark::State& state, const char* source)
{
    Payload payload(source);
    std::vector<uint8_t> copy(payload.bytes.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), payload.bytes.data(), payload.bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Forces the copied bytes to be written to memory, so the copy cannot be skipped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.bytes.size()));
}

} // namespace

BENCHMARK_CAPTURE(RoundTrip, EventPayload, kEventPayload);
BENCHMARK_CAPTURE(Serialize, EventPayload, kEventPayload);
BENCHMARK_CAPTURE(Deserialize, EventPayload, kEventPayload);
BENCHMARK_CAPTURE(Memcpy, EventPayload, kEventPayload);
BENCHMARK_CAPTURE(BareWalk, EventPayload, kEventPayload);
BENCHMARK_CAPTURE(RoundTrip, Array4096, kArray);
BENCHMARK_CAPTURE(Serialize, Array4096, kArray);
BENCHMARK_CAPTURE(Deserialize, Array4096, kArray);
BENCHMARK_CAPTURE(Memcpy, Array4096, kArray);
BENCHMARK_CAPTURE(BareWalk, Array4096, kArray);
BENCHMARK_CAPTURE(RoundTrip, StringKeys1000, kStringKeys);
BENCHMARK_CAPTURE(Serialize, StringKeys1000, kStringKeys);
BENCHMARK_CAPTURE(Deserialize, StringKeys1000, kStringKeys);
BENCHMARK_CAPTURE(BareWalk, StringKeys1000, kStringKeys);
