// The heap snapshot as a debugger reads it: scripts build the shapes in a real game state,
// then the snapshot is written, finished, verified and read back.
#include "script/HeapSnapshot.h"

#include "game/core/Object.h"
#include "game/math/Vector3.h"
#include "schema/Wire.h"
#include "script/VM.h"
#include "tests/support/GameHost.h"

#include "schema/HeapSnapshot_generated.h"
#include "script/Type.h"

#include <gtest/gtest.h>
#include <luacode.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Test {
namespace {

// Kind codes as stored in each record's kind byte; KindString is 0, which is also the field's
// default, so string records can leave the field out.
enum Kind : uint8_t
{
    KindString = 0,
    KindTable = 1,
    KindBuffer = 2,
    KindFunction = 3,
    KindUserData = 4,
    KindThread = 5,
    KindProto = 6,
    KindUpValue = 7,
};

using Data = Wire::HeapObjectData;

// Widens a pointer to the 64-bit integer form the snapshot uses for addresses, so values from the
// Lua API compare directly with record addresses.
uint64_t AddressOf(const void* pointer)
{
    return uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

// Takes an absolute stack index, because the push below would shift a negative one; reads the
// field, converts it with lua_topointer and pops it, leaving the stack as it was.
uint64_t FieldAddress(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    uint64_t address = AddressOf(lua_topointer(L, -1));
    lua_pop(L, 1);
    return address;
}

// An absent vector field comes back as nullptr and is treated as empty, so callers can compare or
// iterate without a null check.
std::vector<uint64_t> Addresses(const flatbuffers::Vector<uint64_t>* refs)
{
    if (refs == nullptr)
        return {};
    return std::vector<uint64_t>(refs->begin(), refs->end());
}

// Whether the field is stored at all (absent fields read as their defaults).
bool Has(const Data* data, flatbuffers::voffset_t field)
{
    return reinterpret_cast<const flatbuffers::Table*>(data)->CheckField(field);
}

// A null pointer means the field is absent and reads as the empty string, which is also how Named
// matches records that have no name.
std::string Text(const flatbuffers::String* text)
{
    return text != nullptr ? text->str() : "";
}

// Every address a record refers to (pairs keep their 0 for values without one).
std::vector<uint64_t> References(const Data& data)
{
    // Gathers the six address vectors, then the four single-address fields; an absent single field
    // reads as 0, which the listing test accepts as no reference.
    std::vector<uint64_t> all;
    for (const auto* refs :
         {data.array(), data.pairs(), data.stack(), data.protos(), data.constants(), data.upvalues()})
        for (uint64_t address : Addresses(refs))
            all.push_back(address);
    for (uint64_t address : {data.proto(), data.env(), data.object(), data.metatable()})
        all.push_back(address);
    return all;
}

// One snapshot written, finished, verified and indexed by address.
class Snapshot
{
public:
    // Builds and finishes the buffer, then copies it into bytes, so every pointer taken below
    // stays valid for the snapshot's lifetime and not just the builder's; a buffer that fails
    // verification leaves root null, and each test asserts against that before reading.
    explicit Snapshot(lua_State* L)
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        builder.Finish(WriteHeapSnapshot(builder, L));
        bytes.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
        flatbuffers::Verifier verifier(bytes.data(), bytes.size());
        // Passing nullptr skips the file identifier check, so only the structure is verified.
        if (!verifier.VerifyBuffer<Wire::HeapSnapshot>(nullptr))
            return;
        root = flatbuffers::GetRoot<Wire::HeapSnapshot>(bytes.data());
        // A later object with the same address overwrites an earlier one, so the map can end up
        // smaller than the list; one test compares the two sizes to catch duplicates.
        for (const Wire::HeapObject* object : *root->objects())
            byAddress[object->address()] = object->data();
    }

    // An unknown address gives nullptr, and so does 0 unless some object sits there, so a dangling
    // reference shows up as a failed assertion rather than a crash.
    const Data* At(uint64_t address) const
    {
        auto found = byAddress.find(address);
        return found != byAddress.end() ? found->second : nullptr;
    }

    // The records of one kind with this name ("" for those without one).
    std::vector<const Data*> Named(uint8_t kind, const std::string& name) const
    {
        // Scans in address order, so when several records match, the result follows their
        // addresses and not the snapshot's list order.
        std::vector<const Data*> found;
        for (const auto& [address, data] : byAddress)
            if (data != nullptr && data->kind() == kind && Text(data->name()) == name)
                found.push_back(data);
        return found;
    }

    // Returns the lowest-addressed string with this text, or 0 when there is none; callers check
    // for 0 before using the result.
    uint64_t StringAddress(const std::string& text) const
    {
        for (const auto& [address, data] : byAddress)
            if (data != nullptr && data->kind() == KindString && Text(data->data()) == text)
                return address;
        return 0;
    }

    // A thread's stack refs by the names listed beside them.
    static std::multimap<std::string, uint64_t> NamedSlots(const Data& thread)
    {
        // Pairs name i with stack entry i, stopping at the shorter of the two vectors; a multimap
        // keeps repeated names, so tests count them instead of assuming one.
        std::multimap<std::string, uint64_t> slots;
        std::vector<uint64_t> stack = Addresses(thread.stack());
        for (size_t i = 0; thread.stack_names() != nullptr && i < thread.stack_names()->size() && i < stack.size(); ++i)
            slots.emplace(thread.stack_names()->Get(flatbuffers::uoffset_t(i))->str(), stack[i]);
        return slots;
    }

    // Owns the snapshot bytes; root and every byAddress value point into this vector, so it must
    // not be resized while they are in use.
    std::vector<uint8_t> bytes;
    const Wire::HeapSnapshot* root = nullptr;
    std::map<uint64_t, const Data*> byAddress;
};

uint64_t UserDataLength(lua_State* L)
{
    uint64_t length = uint64_t(lua_objlen(L, -1));
    // Lengths above 16 round up to the next multiple of 16, and smaller ones stay as they are: 36
    // gives (36 + 15) / 16 * 16 = 48, 40 also gives 48, and 16 stays 16.
    return length > 16 ? (length + 15) / 16 * 16 : length;
}

// A host function that leaves the calling thread suspended inside it.
int Park(lua_State* L)
{
    return lua_yield(L, 0);
}

class HeapSnapshotTest : public ::testing::Test
{
protected:
    // Runs source that returns the table of shapes and keeps it on the stack, a root the
    // collection before the snapshot leaves alone.
    int Shapes(const std::string& source)
    {
        // A failed eval prints the host's errors; on success the returned table sits at the top,
        // and its absolute index is returned so that later pushes do not move it.
        EXPECT_TRUE(host.host.Eval(source)) << ::testing::PrintToString(host.Errors());
        return lua_gettop(L);
    }

    // As a host's debug build hands over bytecode: compiled with local names.
    int EvalWithLocals(const std::string& source, const char* chunkName)
    {
        // debugLevel 2 keeps local variable names in the bytecode, which the thread test needs in
        // order to see named stack slots.
        lua_CompileOptions options{};
        options.optimizationLevel = 1;
        options.debugLevel = 2;
        size_t size = 0;
        // luau_compile returns a malloc'd buffer, which is freed right after the host has made its
        // own byte code object from it.
        char* compiled = luau_compile(source.data(), source.size(), &options, &size);
        Lua::ByteCode* code = qv_Lua_CreateByteCode(compiled, int32_t(size), chunkName);
        std::free(compiled);
        // The chunk's result, the worker function, is left on the stack, and its absolute index is
        // returned.
        EXPECT_EQ(qv_Lua_Run(L, code, 1), 1) << ::testing::PrintToString(host.Errors());
        qv_Lua_FreeByteCode(code);
        return lua_gettop(L);
    }

    GameHost host;
    // Declared after host, so it is initialised from a host that is already constructed.
    lua_State* L = host.State();
};

TEST_F(HeapSnapshotTest, MainThreadComesFirstAndRegistryIsATable)
{
    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);
    const auto* objects = snapshot.root->objects();
    ASSERT_GT(objects->size(), 0u);
    // The first listed object must be the main thread, and its address must match the real main
    // thread.
    EXPECT_EQ(objects->Get(0)->address(), snapshot.root->main_thread());
    EXPECT_EQ(snapshot.root->main_thread(), AddressOf(lua_mainthread(L)));
    EXPECT_EQ(objects->Get(0)->data()->kind(), KindThread);
    const Data* registry = snapshot.At(snapshot.root->registry());
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->kind(), KindTable);
    // Nothing allocates between the collection and the count.
    uint64_t heapBytes = uint64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + uint64_t(lua_gc(L, LUA_GCCOUNTB, 0));
    EXPECT_EQ(snapshot.root->stats()->total_bytes(), heapBytes);
}

TEST_F(HeapSnapshotTest, EveryObjectIsListedOnceAndEveryReferenceIsListed)
{
    // The shapes mix a weak-keyed table with a table key, an array holding a string and a table, a
    // closure holding t, and a buffer, so references of several kinds must resolve.
    Shapes("local t = setmetatable({}, {__mode = 'k'}) t[{}] = 1 "
           "return {list = {1, 'x', {}}, f = function() return t end, b = buffer.create(1)}");
    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);
    // Equal sizes mean that no address was listed twice.
    EXPECT_EQ(snapshot.byAddress.size(), snapshot.root->objects()->size());
    for (const auto& [address, data] : snapshot.byAddress)
    {
        ASSERT_NE(data, nullptr) << address;
        for (uint64_t reference : References(*data))
            EXPECT_TRUE(reference == 0 || snapshot.At(reference) != nullptr)
                << "kind " << int(data->kind()) << " refers to an unlisted " << reference;
        if (data->kind() == KindThread)
        {
            // Each entry on a thread's stack must have a name beside it, otherwise NamedSlots
            // would drop the tail.
            EXPECT_EQ(data->stack_names()->size(), data->stack()->size());
        }
    }
}

TEST_F(HeapSnapshotTest, StringsTablesAndBuffers)
{
    int shapes = Shapes("return {text = 'abc', list = {1, 2, {}}, keyed = {k = 5}, "
                        "small = buffer.create(4), large = buffer.create(20)}");
    // Fetches list[3], the only table in the array part, then pops it and list to restore the
    // stack.
    lua_getfield(L, shapes, "list");
    lua_rawgeti(L, -1, 3);
    uint64_t inner = AddressOf(lua_topointer(L, -1));
    lua_pop(L, 2);
    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);

    const Data* text = snapshot.At(snapshot.StringAddress("abc"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size(), 3u);
    // A string's kind equals the field's default, so it is not stored at all.
    EXPECT_FALSE(Has(text, Data::VT_KIND));
    EXPECT_EQ(Text(text->data()), "abc");

    const Data* list = snapshot.At(FieldAddress(L, shapes, "list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind(), KindTable);
    EXPECT_EQ(Addresses(list->array()), std::vector<uint64_t>{inner});
    EXPECT_TRUE(Addresses(list->pairs()).empty());
    // 48 plus 16 for each of the three array entries.
    EXPECT_EQ(list->size(), 48u + 16 * 3); // no hash part of its own

    const Data* keyed = snapshot.At(FieldAddress(L, shapes, "keyed"));
    ASSERT_NE(keyed, nullptr);
    uint64_t key = snapshot.StringAddress("k");
    ASSERT_NE(key, 0u);
    // Pairs are listed key then value; the value 5 is a number, so its slot holds 0.
    EXPECT_EQ(Addresses(keyed->pairs()), (std::vector<uint64_t>{key, 0}));
    EXPECT_TRUE(Addresses(keyed->array()).empty());
    EXPECT_EQ(keyed->size(), 48u + 32);

    const std::pair<const char*, uint64_t> buffers[] = {{"small", 16}, {"large", 28}};
    for (const auto& [name, size] : buffers)
    {
        const Data* buffer = snapshot.At(FieldAddress(L, shapes, name));
        ASSERT_NE(buffer, nullptr) << name;
        EXPECT_EQ(buffer->kind(), KindBuffer) << name;
        EXPECT_EQ(buffer->size(), size) << name;
    }
}

TEST_F(HeapSnapshotTest, FunctionsAndTheirUpvalues)
{
    // count is reassigned after bump captures it, while a and b never are, so the two closures
    // capture their locals in different ways.
    int shapes = Shapes("local a, b = {}, {} "
                        "local count = 1 "
                        "local shapes = {a = a, b = b, native = string.len, "
                        "  pair = function() return a, b end, "
                        "  bump = function() count += 1 return count end} "
                        "count = 2 "
                        "return shapes");
    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);

    const Data* pair = snapshot.At(FieldAddress(L, shapes, "pair"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->kind(), KindFunction);
    EXPECT_EQ(pair->size(), 72u);
    // a and b are never reassigned, so pair's upvalue list holds the two tables' own addresses.
    EXPECT_EQ(Addresses(pair->upvalues()),
              (std::vector<uint64_t>{FieldAddress(L, shapes, "a"), FieldAddress(L, shapes, "b")}));
    const Data* proto = snapshot.At(pair->proto());
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->kind(), KindProto);
    EXPECT_EQ(Text(proto->source()), "=test");
    EXPECT_EQ(proto->line(), 1);

    const Data* native = snapshot.At(FieldAddress(L, shapes, "native"));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->size(), 56u);
    EXPECT_EQ(Text(native->name()), "len");
    // A host function has no proto, so the field is absent.
    EXPECT_FALSE(Has(native, Data::VT_PROTO));

    // count changes after capture, so bump holds an upvalue, closed once the chunk returned.
    const Data* bump = snapshot.At(FieldAddress(L, shapes, "bump"));
    ASSERT_NE(bump, nullptr);
    ASSERT_EQ(Addresses(bump->upvalues()).size(), 1u);
    const Data* upvalue = snapshot.At(bump->upvalues()->Get(0));
    ASSERT_NE(upvalue, nullptr);
    EXPECT_EQ(upvalue->kind(), KindUpValue);
    EXPECT_EQ(upvalue->size(), 40u);
    EXPECT_FALSE(upvalue->open());
    // count holds a number, so the closed upvalue refers to no heap object.
    EXPECT_FALSE(Has(upvalue, Data::VT_OBJECT));
}

TEST_F(HeapSnapshotTest, ThreadInsideACallNamesItsFramesAndLocals)
{
    // park must be a global before the chunk runs, because worker calls it by name.
    lua_pushcfunction(L, Park, "park");
    Lua::NativeSetGlobal(L, "park");
    int worker = EvalWithLocals("local function worker()\n"
                                "    local held = {}\n"
                                "    local shared = {}\n"
                                "    local function touch() shared = {} end\n"
                                "    park()\n"
                                "    return held, touch\n"
                                "end\n"
                                "return worker\n",
                                "=parked");
    // The new thread is pushed onto L, which keeps it reachable while the snapshot is taken.
    lua_State* thread = lua_newthread(L);
    lua_pushvalue(L, worker);
    lua_xmove(L, thread, 1);
    // Runs worker until park yields, leaving worker's frame live with held, shared and touch.
    ASSERT_EQ(lua_resume(thread, L, 0), LUA_YIELD);

    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);
    const Data* parked = snapshot.At(AddressOf(thread));
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->kind(), KindThread);
    EXPECT_EQ(Text(parked->source()), "=parked");
    EXPECT_EQ(parked->line(), 1);

    std::multimap<std::string, uint64_t> slots = Snapshot::NamedSlots(*parked);
    // A Lua frame is named by its source, line and function, and the host frame only by its
    // function name.
    EXPECT_EQ(slots.count("frame:=parked:1:worker"), 1u);
    EXPECT_EQ(slots.count("frame:park"), 1u);
    ASSERT_EQ(slots.count("held"), 1u);
    EXPECT_EQ(snapshot.At(slots.find("held")->second)->kind(), KindTable);

    // touch's upvalue still points into the suspended frame, at shared.
    ASSERT_EQ(slots.count("touch"), 1u);
    ASSERT_EQ(slots.count("shared"), 1u);
    const Data* touch = snapshot.At(slots.find("touch")->second);
    ASSERT_NE(touch, nullptr);
    ASSERT_EQ(Addresses(touch->upvalues()).size(), 1u);
    const Data* upvalue = snapshot.At(touch->upvalues()->Get(0));
    ASSERT_NE(upvalue, nullptr);
    // The upvalue is still open because worker's frame has not returned, so its object is the
    // table currently in the shared slot.
    EXPECT_TRUE(upvalue->open());
    EXPECT_EQ(upvalue->object(), slots.find("shared")->second);
}

TEST_F(HeapSnapshotTest, MainThreadWithoutCallsHasNoSource)
{
    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);
    const Data* main = snapshot.At(snapshot.root->main_thread());
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(Has(main, Data::VT_SOURCE));
    // With no call in progress, the main thread stores no source and reports line -1.
    EXPECT_EQ(main->line(), -1);
}

TEST_F(HeapSnapshotTest, TypedUserDataCountWhatTheyHold)
{
    // One Object goes to the global thing, and a separate Game-typed Object becomes the game's
    // self and is pushed as the global gameSelf, so both userdata are reachable.
    std::shared_ptr<Object> object = host.NewObject();
    host.SetGlobal("thing", object);
    host.game->SetSelf(std::make_shared<Object>(host.VM().RootEnvironment(), TypeName("Game"), nullptr, 0));
    host.game->Push(L);
    Lua::NativeSetGlobal(L, "gameSelf");
    int shapes = Shapes("return {position = Vector3.new(1, 2, 3)}");

    lua_getfield(L, shapes, "position");
    // 16, plus the rounded userdata length, plus the Vector3 it stores.
    uint64_t structSize = 16 + UserDataLength(L) + sizeof(Vector3);
    lua_pop(L, 1);
    lua_getglobal(L, "thing");
    // An Object's record also counts 56 and whatever the object reports from GetMemoryUsage.
    uint64_t objectSize = 16 + UserDataLength(L) + 56 + object->GetMemoryUsage();
    lua_getglobal(L, "gameSelf");
    // Game's own memory usage is added in the cases table below.
    uint64_t gameLength = 16 + UserDataLength(L);
    lua_pop(L, 2);

    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);
    const std::pair<const char*, uint64_t> cases[] = {
        {"Vector3", structSize},
        {"Object", objectSize},
        {"Game", gameLength + host.game->GetMemoryUsage()},
    };
    for (const auto& [name, size] : cases)
    {
        std::vector<const Data*> found = snapshot.Named(KindUserData, name);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0]->size(), size) << name;
        // Each typed userdata must carry a metatable.
        EXPECT_NE(found[0]->metatable(), 0u) << name;
    }
    // 16 + 48 + 12 = 76, where 12 is sizeof(Vector3).
    EXPECT_EQ(structSize, 76u); // a 36-byte userdata rounds up to 48
}

TEST_F(HeapSnapshotTest, OtherUserDataAreListedWithoutAType)
{
    // newproxy(true) gives a zero-length userdata with its own metatable, which is used below to
    // find its record.
    int shapes = Shapes("return {proxy = newproxy(true)}");
    lua_getfield(L, shapes, "proxy");
    lua_getmetatable(L, -1);
    uint64_t proxyMetatable = AddressOf(lua_topointer(L, -1));
    lua_pop(L, 2);
    // A raw userdata long enough for a header, filled with bytes that are no type record.
    void* raw = lua_newuserdata(L, 40);
    std::memset(raw, 0xA5, 40);
    // A fresh table set as the metatable gives this record something unique to match on, since
    // untyped records have no name.
    lua_newtable(L);
    uint64_t rawMetatable = AddressOf(lua_topointer(L, -1));
    lua_setmetatable(L, -2);

    Snapshot snapshot(L);
    ASSERT_NE(snapshot.root, nullptr);
    // The proxy's length of 0 is not rounded, giving 16 + 56; the raw userdata's 40 bytes round up
    // to 48, giving 16 + 48 + 56.
    const std::pair<uint64_t, uint64_t> cases[] = {{proxyMetatable, 16 + 56}, {rawMetatable, 16 + 48 + 56}};
    for (const auto& [metatable, size] : cases)
    {
        const Data* found = nullptr;
        // Named with "" returns only records without a name, and the metatable picks out each
        // case.
        for (const Data* data : snapshot.Named(KindUserData, ""))
            if (data->metatable() == metatable)
                found = data;
        ASSERT_NE(found, nullptr) << size;
        EXPECT_FALSE(Has(found, Data::VT_NAME)) << size;
        EXPECT_EQ(found->size(), size);
    }
}

} // namespace
} // namespace Quorvale::Test
