// The object exports as the host calls them: references the host owns and references it
// borrows, creating objects, events and int values, firing events, reading references off
// the stack, host-set properties, network object names and the two object queries.
#include "tests/game/exports/ExportsHost.h"

#include "game/core/ObjectRegistry.h"
#include "game/core/Timer.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// An event named name, owned by the object of owner (none when null), made as the host
// makes it: name and owner on the stack, then the export.
ObjectRef* CreateEvent(lua_State* L, const char* name, ObjectRef* owner, void* hostObject = nullptr)
{
    // The name goes below the owner because the export reads the owner from the top slot and the
    // name from the one beneath it, then pops both, as the stack checks in the event test show.
    lua_pushstring(L, name);
    qv_Game_PushObjectRef(L, owner);
    return qv_Game_CreateEvent(L, hostObject);
}

// The reference is pushed as a userdata and NativeSetGlobal pops it into the named global, so
// scripts can reach the object by that name and the global keeps the userdata referenced until it
// is cleared.
void SetGlobalRef(lua_State* L, const char* name, ObjectRef* ref)
{
    qv_Game_PushObjectRef(L, ref);
    Lua::NativeSetGlobal(L, name);
}

// Formats kInvalidTypeCode with the code widened to unsigned long, giving the exact line the
// exports log for an unknown type code; snprintf cuts anything past 63 characters.
std::string InvalidTypeCodeText(TypeCode code)
{
    char text[64];
    std::snprintf(text, sizeof(text), Lua::kInvalidTypeCode, static_cast<unsigned long>(uint32_t(code)));
    return text;
}

TEST(ObjectExportsTest, CreateObjectMakesAnObjectOfTheTypeForTheHost)
{
    ExportsHost host;
    lua_State* L = host.State();
    int base = lua_gettop(L);
    // The arguments are type code, host handle, network id and a last flag; with that flag at 1
    // the returned reference reports itself owned by Lua.
    ObjectRef* ref = qv_Game_CreateObject(L, CodeOf("Object"), Handle(0x21), 42, 1);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->typeCode, CodeOf("Object"));
    EXPECT_EQ(ref->hostObject, 0x21);
    EXPECT_TRUE(ref->IsOwnedByLua());
    ASSERT_TRUE(ref->object && ref->object->IsAttached());
    // Creation registers the object under both its network id and its host handle, so either
    // lookup finds it.
    EXPECT_EQ(host.game->GetRegistry()->FindByNetworkId(42), ref->object);
    EXPECT_EQ(host.game->GetRegistry()->FindByHostObject(Handle(0x21)), ref->object);
    qv_Game_DisposeObject(ref);

    // An unknown code yields null, exactly one logged error carrying that code, and the stack
    // height the call found.
    TypeCode unknown = CodeOf("NoSuchType");
    EXPECT_EQ(qv_Game_CreateObject(L, unknown, nullptr, 0, 0), nullptr);
    ASSERT_EQ(host.host.ErrorTexts(), Strings{InvalidTypeCodeText(unknown)});
    EXPECT_EQ(lua_gettop(L), base);
}

// A reference from a create export is the host's and keeps its object alive until the
// host disposes it; one read off the stack points into the userdata and is only lent.
TEST(ObjectExportsTest, OwnedReferencesLiveUntilDisposedBorrowedOnesPointIntoTheUserdata)
{
    ExportsHost host;
    lua_State* L = host.State();
    ObjectRef* owned = qv_Game_CreateObject(L, CodeOf("Object"), Handle(0x31), 0, 1);
    ASSERT_NE(owned, nullptr);
    // The weak pointer watches the object's lifetime without holding it, so expiry shows when the
    // last strong reference is gone.
    std::weak_ptr<Object> weak = owned->object;

    qv_Game_PushObjectRef(L, owned);
    // The reference read off the stack is the userdata itself, not a copy of the host's reference,
    // yet it points at the same object.
    ObjectRef* borrowed = qv_Game_GetObjectRef(L, -1, CodeOf("Object"));
    EXPECT_EQ(static_cast<void*>(borrowed), lua_touserdata(L, -1));
    EXPECT_NE(borrowed, owned);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(borrowed->object, owned->object);
    // The host's push is a borrowed one, whatever the host's reference says.
    EXPECT_FALSE(borrowed->IsOwnedByLua());

    // Popping and collecting frees the borrowed userdata: the release is recorded with the host
    // handle and as not owned by Lua, while the object stays attached because the owned reference
    // still holds it.
    lua_pop(L, 1);
    host.Collect();
    ASSERT_EQ(GameHost::released.size(), 1u);
    EXPECT_EQ(GameHost::released[0].hostObject, 0x31);
    EXPECT_FALSE(GameHost::released[0].ownedByLua);
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->IsAttached());

    // Disposing the owned reference drops the last strong hold, so the weak pointer expires only
    // now.
    qv_Game_DisposeObject(owned);
    EXPECT_TRUE(weak.expired());
}

TEST(ObjectExportsTest, CreateEventTakesNameAndOwnerOffTheStack)
{
    ExportsHost host;
    lua_State* L = host.State();
    int base = lua_gettop(L);
    // The owner has network id 50 and no host handle, so an event under it can derive a network
    // id.
    ObjectRef* owner = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 50, 0);

    ObjectRef* owned = CreateEvent(L, "Opened", owner, Handle(0x41));
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(lua_gettop(L), base);
    auto event = std::dynamic_pointer_cast<Event>(owned->object);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetName(), "Opened");
    // The event's id is derived from the owner's object and the event name, and comes out nonzero
    // because the owner is networked.
    EXPECT_EQ(event->GetNetworkId(), Object::ChildNetworkId(owner->object, "Opened"));
    EXPECT_NE(event->GetNetworkId(), 0u);
    EXPECT_EQ(owned->hostObject, 0x41);
    EXPECT_FALSE(owned->IsOwnedByLua());

    // Anything but an object as owner means none: the event is not networked.
    lua_pushstring(L, "Loose");
    // An integer in the owner slot counts as no owner, without any error being logged.
    lua_pushinteger(L, 12);
    ObjectRef* loose = qv_Game_CreateEvent(L, nullptr);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->object->GetNetworkId(), 0u);
    EXPECT_TRUE(host.Errors().empty());

    // A name that is no string is Luau's argument error; both values are gone all the same.
    lua_newtable(L);
    lua_pushnil(L);
    EXPECT_EQ(qv_Game_CreateEvent(L, nullptr), nullptr);
    ASSERT_EQ(host.Errors().size(), 1u);
    EXPECT_NE(host.Errors()[0].find("string expected"), std::string::npos) << host.Errors()[0];
    EXPECT_EQ(lua_gettop(L), base);

    // Without both values on the stack the call is refused and nothing is taken (a
    // script thread's stack holds only what was pushed on it).
    host.host.ClearLog();
    // lua_newthread pushes the thread onto L, so the fresh thread's stack holds only the single
    // name pushed on it; the refusal quotes that count of 1 and leaves it there, and the pop below
    // removes the thread from L.
    lua_State* thread = lua_newthread(L);
    lua_pushstring(thread, "Alone");
    EXPECT_EQ(qv_Game_CreateEvent(thread, nullptr), nullptr);
    EXPECT_EQ(host.host.ErrorTexts(), Strings{"an event needs a name and an owner on the stack, which holds 1"});
    EXPECT_EQ(lua_gettop(thread), 1);
    lua_pop(L, 1);

    // Every reference from a create export is disposed here; the owner goes last, after the event
    // made under it.
    for (ObjectRef* ref : {owned, loose, owner})
        qv_Game_DisposeObject(ref);
}

// The host fires with the event below the arguments; the error convention of a protected
// call holds with and without tracebacks (a traceback handler shifts the stack).
TEST(ObjectExportsTest, FireEventCallsEveryConnectionWithTheArguments)
{
    // Each pass builds a fresh host, one with a traceback handler and one without, so the stack
    // arithmetic of the fire export is checked in both layouts.
    for (bool traceback : {false, true})
    {
        SCOPED_TRACE(traceback ? "traceback" : "plain");
        ExportsHost host(traceback);
        lua_State* L = host.State();
        int base = lua_gettop(L);
        ObjectRef* event = CreateEvent(L, "Clicked", nullptr);
        SetGlobalRef(L, "clicked", event);
        // The second connection raises, which lets the test see whether the connections after it
        // still run.
        host.AddBehaviour(R"(
            clicked:Connect(function(a, b) print("first", a, b) end)
            clicked:Connect(function() error("connection broke") end)
            clicked:Connect(function(a, b) print("third", a, b) end)
        )");
        EXPECT_EQ(qv_Game_GetEventConnectionCount(event), 3);

        // The "below" string is a sentinel under the event: only it should remain afterwards,
        // proving the export pops exactly the event and its arguments.
        lua_pushstring(L, "below");
        qv_Game_PushObjectRef(L, event);
        lua_pushinteger(L, 1);
        lua_pushstring(L, "x");
        // The count 2 covers the arguments only, not the event beneath them; the call returns 0
        // although one connection raised, that error is logged, and the first and third
        // connections print.
        EXPECT_EQ(qv_Game_FireEvent(L, 2), 0);
        EXPECT_EQ(host.Prints(), (Strings{"first 1 x", "third 1 x"}));
        ASSERT_EQ(host.Errors().size(), 1u);
        EXPECT_NE(host.Errors()[0].find("connection broke"), std::string::npos) << host.Errors()[0];
        ASSERT_EQ(lua_gettop(L), base + 1);
        EXPECT_STREQ(lua_tostring(L, -1), "below");
        lua_pop(L, 1);
        qv_Game_DisposeObject(event);
    }
}

TEST(ObjectExportsTest, FireEventOnAnythingButAnEventLogsTheCheckOnce)
{
    ExportsHost host;
    lua_State* L = host.State();
    int base = lua_gettop(L);
    // A plain object, not an event, pushed without ownership for the first case.
    auto plain = host.NewObject();
    const struct
    {
        const char* name;
        std::function<void()> push;
        const char* error;
    } cases[] = {
        {"object", [&] { plain->Push(L, false); }, "expected 'Event', got 'Object"},
        {"number", [&] { lua_pushnumber(L, 3); }, "expected 'Event', got nil"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        host.host.ClearLog();
        // Each case pushes the candidate and one argument, then fires with count 1; the failure
        // returns nonzero, logs one check line and still removes both values.
        test.push();
        lua_pushinteger(L, 1);
        EXPECT_NE(qv_Game_FireEvent(L, 1), 0);
        EXPECT_EQ(host.host.ErrorTexts(), Strings{test.error});
        EXPECT_EQ(lua_gettop(L), base);
    }
    // More arguments than the stack holds: refused, nothing is taken off the stack.
    host.host.ClearLog();
    // Asking for base + 1 arguments needs more slots than the stack's base values, so the call
    // returns LUA_ERRRUN, logs the range line and pops nothing.
    EXPECT_EQ(qv_Game_FireEvent(L, base + 1), LUA_ERRRUN);
    EXPECT_EQ(host.host.ErrorTexts(), Strings{"count " + std::to_string(base + 1) + " is out of range"});
    EXPECT_EQ(lua_gettop(L), base);
}

TEST(ObjectExportsTest, GetObjectRefReadsOnlyObjectsOfTheRequestedType)
{
    ExportsHost host;
    lua_State* L = host.State();
    int base = lua_gettop(L);
    // The stack then holds, from base + 1, a number, the event's userdata and a table; the
    // userdata sits at -2 once the table is pushed.
    ObjectRef* event = CreateEvent(L, "Ping", nullptr);
    lua_pushnumber(L, 5);
    qv_Game_PushObjectRef(L, event);
    lua_newtable(L);
    auto* userdata = static_cast<ObjectRef*>(lua_touserdata(L, -2));
    TypeCode unknown = CodeOf("NoSuchType");

    const struct
    {
        const char* name;
        int32_t index;
        TypeCode code;
        ObjectRef* expected;
        std::string error;
    } cases[] = {
        // Beyond the top nothing runs at all, so not even the type code is looked at.
        {"beyond top", base + 4, unknown, nullptr, ""},
        {"below bottom", -(base + 4), unknown, nullptr, ""},
        // What is no object is nothing to check: null, and no line.
        {"number", base + 1, CodeOf("Event"), nullptr, ""},
        {"table", base + 3, CodeOf("Event"), nullptr, ""},
        {"same type", base + 2, CodeOf("Event"), userdata, ""},
        {"base type", -2, CodeOf("Object"), userdata, ""},
        {"other type", base + 2, CodeOf("Timer"), nullptr, "expected 'Timer', got 'Event"},
        {"unknown code", -3, unknown, nullptr, InvalidTypeCodeText(unknown)},
    };
    // Case by case: base + 4 and -(base + 4) fall outside the three values and are silent even
    // with an unknown code, while -3 resolves to the number at base + 1, where an unknown code is
    // logged although a valid code there stays silent, so the code is checked only for an index in
    // range and before the value is looked at.
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        host.host.ClearLog();
        EXPECT_EQ(qv_Game_GetObjectRef(L, test.index, test.code), test.expected);
        EXPECT_EQ(host.host.ErrorTexts(), test.error.empty() ? Strings{} : Strings{test.error});
        // The whole log must be that one error or empty, so the export writes no other lines.
        EXPECT_EQ(host.host.log.size(), test.error.empty() ? 0u : 1u);
        // No case may change the stack: reading a reference never pops.
        EXPECT_EQ(lua_gettop(L), base + 3);
    }
    // Drops the number, the userdata and the table before the event's reference is disposed.
    lua_settop(L, base);
    qv_Game_DisposeObject(event);
}

// Records the Lua type names of the values handed to it and can raise on demand, to show how the
// properties export passes values and copes with an error.
class PropertyObject : public Object
{
public:
    using Object::Object;

    void SetProperties(lua_State* L, int32_t count) override
    {
        // Walks from -count up to -1, so names come out bottom to top; with count 3 over "a", 2,
        // true that is string, number, boolean.
        for (int32_t i = count; i > 0; --i)
            received.push_back(luaL_typename(L, -i));
        if (raise)
            luaL_error(L, "bad property");
    }

    std::vector<std::string> received;
    bool raise = false;
};

TEST(ObjectExportsTest, SetObjectPropertiesHandsOverTheValuesAndPopsThem)
{
    ExportsHost host;
    lua_State* L = host.State();
    int base = lua_gettop(L);
    // Built directly rather than through a create export, so the only reference is the one read
    // off its userdata below.
    auto object = std::make_shared<PropertyObject>(host.VM().RootEnvironment(), Object::typeName, nullptr, 0);
    object->Push(L, false);
    ObjectRef* ref = qv_Game_GetObjectRef(L, -1, CodeOf("Object"));
    ASSERT_NE(ref, nullptr);

    lua_pushstring(L, "a");
    lua_pushinteger(L, 2);
    lua_pushboolean(L, true);
    // The count 3 covers the values above the object; afterwards only the object remains at base +
    // 1.
    qv_Game_SetObjectProperties(L, ref, 3);
    EXPECT_EQ(object->received, (Strings{"string", "number", "boolean"}));
    EXPECT_EQ(lua_gettop(L), base + 1);

    object->raise = true;
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    // The luaL_error from the override is caught and logged as "bad property", and both values are
    // still popped; the two names were recorded before the raise.
    qv_Game_SetObjectProperties(L, ref, 2);
    EXPECT_EQ(host.host.ErrorTexts(), Strings{"bad property"});
    EXPECT_EQ(lua_gettop(L), base + 1);

    // A count beyond the stack is not the host's values: refused, nothing is taken.
    host.host.ClearLog();
    // base + 2 exceeds the base + 1 values on the stack, so nothing is handed over: received stays
    // at 3 from the first call plus 2 from the raising one.
    qv_Game_SetObjectProperties(L, ref, base + 2);
    EXPECT_EQ(host.host.ErrorTexts(), Strings{"count " + std::to_string(base + 2) + " is out of range"});
    EXPECT_EQ(lua_gettop(L), base + 1);
    EXPECT_EQ(object->received.size(), 5u);
    lua_pop(L, 1);
}

TEST(ObjectExportsTest, EventConnectionCountIsZeroForEverythingButALiveEvent)
{
    ExportsHost host;
    lua_State* L = host.State();
    ObjectRef* event = CreateEvent(L, "Counted", nullptr);
    SetGlobalRef(L, "counted", event);
    // Two connections made by script give a count of 2 for the live event.
    host.AddBehaviour("counted:Connect(function() end) counted:Connect(function() end)");
    EXPECT_EQ(qv_Game_GetEventConnectionCount(event), 2);

    // A timer is an object but not an event, so its count is 0.
    auto timer = Timer::Create(host.VM().RootEnvironment(), 0, 100.0f, false);
    timer->Push(L, false);
    ObjectRef* timerRef = qv_Game_GetObjectRef(L, -1, CodeOf("Timer"));
    ASSERT_NE(timerRef, nullptr);
    EXPECT_EQ(qv_Game_GetEventConnectionCount(timerRef), 0);
    lua_pop(L, 1);

    // A plain object that only carries the type name is no event either.
    ObjectRef* impostor = qv_Game_CreateObject(L, CodeOf("Event"), nullptr, 0, 0);
    ASSERT_NE(impostor, nullptr);
    EXPECT_EQ(qv_Game_GetEventConnectionCount(impostor), 0);

    // Disposing the object while the reference still holds it drops the count to 0; the reference
    // is disposed afterwards all the same.
    event->object->Dispose();
    EXPECT_EQ(qv_Game_GetEventConnectionCount(event), 0);
    qv_Game_DisposeObject(event);
    qv_Game_DisposeObject(impostor);
    // The timer has no host reference, so it is disposed directly.
    timer->Dispose();
}

// A copy of what the change callback saw, taken inside the call; the shared pointer keeps the
// object alive for the later checks.
struct ChangedCall
{
    ObjectRef* ref;
    std::shared_ptr<Object> object;
    int64_t hostObject;
    bool ownedByLua;
    int32_t newValue;
    int32_t oldValue;
};

// A global because the callback is a bare function pointer with no user data; the test clears it
// at its start and end.
std::vector<ChangedCall> changedCalls;

void OnIntValueChanged(lua_State*, ObjectRef** ref, int32_t newValue, int32_t oldValue)
{
    // The callback gets a pointer to a reference pointer; a null at either level is recorded as an
    // empty entry with only the values.
    ObjectRef* fresh = ref != nullptr ? *ref : nullptr;
    if (fresh == nullptr)
    {
        changedCalls.push_back({nullptr, nullptr, 0, false, newValue, oldValue});
        return;
    }
    changedCalls.push_back({fresh, fresh->object, fresh->hostObject, fresh->IsOwnedByLua(), newValue, oldValue});
}

TEST(ObjectExportsTest, CreateIntValueReportsChangesThroughTheCallback)
{
    changedCalls.clear();
    ExportsHost host;
    lua_State* L = host.State();
    ObjectRef* owner = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 31, 0);
    // Owner, name, initial value 3, host handle and change callback; the owner's network id 31
    // gives the value a nonzero id of its own.
    ObjectRef* value = qv_Game_CreateIntValue(owner, "Score", 3, Handle(0x71), OnIntValueChanged);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->typeCode, CodeOf("IntValue"));
    EXPECT_EQ(value->hostObject, 0x71);
    EXPECT_FALSE(value->IsOwnedByLua());
    EXPECT_NE(value->object->GetNetworkId(), 0u);

    SetGlobalRef(L, "score", value);
    // The value is set to 7 twice, but only the change from 3 to 7 reaches the callback; setting
    // an equal value reports nothing.
    ASSERT_TRUE(host.Run("score.value = 7 score.value = 7 print(score.value)"));
    EXPECT_EQ(host.Prints(), Strings{"7"});
    ASSERT_EQ(changedCalls.size(), 1u);
    const ChangedCall& call = changedCalls[0];
    EXPECT_NE(call.ref, nullptr);
    // The callback receives a different reference from the host's, one that is not owned by Lua,
    // yet it carries the same object and host handle.
    EXPECT_NE(call.ref, value);
    EXPECT_EQ(call.object, value->object);
    EXPECT_EQ(call.hostObject, 0x71);
    EXPECT_FALSE(call.ownedByLua);
    EXPECT_EQ(call.newValue, 7);
    EXPECT_EQ(call.oldValue, 3);

    // No callback is fine too.
    ObjectRef* quiet = qv_Game_CreateIntValue(owner, "Quiet", 0, nullptr, nullptr);
    ASSERT_NE(quiet, nullptr);
    SetGlobalRef(L, "quiet", quiet);
    EXPECT_TRUE(host.Run("quiet.value = 1"));
    EXPECT_EQ(changedCalls.size(), 1u);

    for (ObjectRef* ref : {value, quiet, owner})
        qv_Game_DisposeObject(ref);
    changedCalls.clear();
}

TEST(ObjectExportsTest, CreateIntValueNeedsANameAndALiveOwner)
{
    ExportsHost host;
    lua_State* L = host.State();
    ObjectRef* owner = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 32, 0);
    // A null name is refused with null.
    EXPECT_EQ(qv_Game_CreateIntValue(owner, nullptr, 1, nullptr, nullptr), nullptr);

    qv_Game_PushObjectRef(L, owner);
    // The lent reference lives in the userdata still on the stack, so it outlasts the disposal of
    // the owned one; creating under it then returns null.
    ObjectRef* lent = qv_Game_GetObjectRef(L, -1, CodeOf("Object"));
    qv_Game_DisposeObject(owner);
    EXPECT_EQ(qv_Game_CreateIntValue(lent, "Late", 1, nullptr, nullptr), nullptr);
    lua_pop(L, 1);
    // Neither refusal logs an error.
    EXPECT_TRUE(host.Errors().empty());
}

TEST(ObjectExportsTest, NetworkObjectNameIsCopiedAsStrncpyDoes)
{
    ExportsHost host;
    lua_State* L = host.State();
    ObjectRef* owner = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 77, 0);
    // A remote function under the owner, so three kinds of networked object share one owner.
    auto function = RemoteFunction::Create(owner->object, "AskServer", nullptr);
    ObjectRef* event = CreateEvent(L, "Fired", owner);
    ObjectRef* value = qv_Game_CreateIntValue(owner, "LongerThanTheBuffer", 0, nullptr, nullptr);
    ASSERT_TRUE(function && event && value);

    const struct
    {
        const char* name;
        uint32_t networkId;
        int32_t size;
        bool found;
        std::string expected; // the 12 bytes of the buffer afterwards
        const char* type;     // the type whose code the object answers; null for none
    } cases[] = {
        {"remote function", function->GetNetworkId(), 12, true, std::string("AskServer\0\0\0", 12), "RemoteFunction"},
        {"event", event->object->GetNetworkId(), 12, true, std::string("Fired\0\0\0\0\0\0\0", 12), "Event"},
        {"value, cut", value->object->GetNetworkId(), 8, true, "LongerThxxxx", "IntValue"},
        {"exact fit", event->object->GetNetworkId(), 5, true, "Firedxxxxxxx", "Event"},
        {"negative size", event->object->GetNetworkId(), -4, true, "xxxxxxxxxxxx", "Event"},
        {"plain object", 77, 12, false, "xxxxxxxxxxxx", nullptr},
        {"unknown id", 12345, 12, false, "xxxxxxxxxxxx", nullptr},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The buffer starts as twelve 'x' bytes so every byte the export writes or pads shows in
        // the comparison.
        char buffer[12];
        std::memset(buffer, 'x', sizeof(buffer));
        // As with strncpy: size 12 copies "AskServer" and zero-pads to 12, size 8 cuts
        // "LongerThanTheBuffer" to 8 bytes with no terminator, size 5 fits "Fired" exactly with no
        // terminator, and a negative size writes nothing while still reporting found; the plain
        // object (id 77) and the unknown id report not found.
        EXPECT_EQ(qv_Game_GetNetworkObjectName(host.HostGame(), test.networkId, buffer, test.size), test.found);
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), test.expected);
        // An id without a name answers type code 0.
        EXPECT_EQ(qv_Game_GetNetworkObjectType(host.HostGame(), test.networkId),
                  test.type != nullptr ? CodeOf(test.type) : 0u);
    }

    function->Dispose();
    for (ObjectRef* ref : {event, value, owner})
        qv_Game_DisposeObject(ref);
}

// A networked object answers the scene of the behaviour whose script made it, as long as
// it lives; one no behaviour made, an id nothing holds and one whose maker is gone answer
// none.
TEST(ObjectExportsTest, NetworkObjectSceneIsItsMakersScene)
{
    ExportsHost host;
    lua_State* L = host.State();
    ObjectRef* owner = qv_Game_CreateObject(L, CodeOf("Object"), nullptr, 77, 0);
    ObjectRef* hostValue = qv_Game_CreateIntValue(owner, "Hosted", 0, nullptr, nullptr);
    // A behaviour makes networked objects only under a network id of its own.
    std::shared_ptr<TestBehaviour> maker = host.AddBehaviour("");
    // Network id 131 and scene 12 give the behaviour what it needs to make networked objects under
    // a scene.
    maker->SetNetworkId(131);
    maker->sceneId = 12;
    // Run in the maker's environment, the script makes the value and prints its network id, which
    // is read back as the id to query.
    ASSERT_TRUE(host.RunIn(maker->GetScriptEnvironment(), "round = IntValue.new('Round', 1) print(round.networkId)"));
    ASSERT_EQ(host.Prints().size(), 1u);
    uint32_t round = uint32_t(std::stoul(host.Prints()[0]));

    const struct
    {
        const char* name;
        uint32_t networkId;
        int32_t scene;
    } cases[] = {
        {"a behaviour's value", round, 12},
        {"a value the host made", hostValue->object->GetNetworkId(), -1},
        {"plain object", 77, -1},
        {"unknown id", 12345, -1},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(qv_Game_GetNetworkObjectScene(host.HostGame(), test.networkId), test.scene);
    }

    maker->Dispose();
    // Once the maker is disposed, the value it made answers -1.
    EXPECT_EQ(qv_Game_GetNetworkObjectScene(host.HostGame(), round), -1);
    EXPECT_TRUE(host.Errors().empty());
    for (ObjectRef* ref : {hostValue, owner})
        qv_Game_DisposeObject(ref);
}

TEST(ObjectExportsTest, IsReferencedAndOwnerIdFollowTheObject)
{
    ExportsHost host;
    lua_State* L = host.State();
    // The last flag is 0 here, and nothing references the reference until it is pushed.
    ObjectRef* ref = qv_Game_CreateObject(L, CodeOf("Object"), Handle(0x81), 0, 0);
    EXPECT_FALSE(qv_Object_IsReferenced(ref));
    EXPECT_EQ(qv_Object_GetOwnerId(ref), 0u);

    SetGlobalRef(L, "held", ref);
    // The userdata held by the global makes the reference count as referenced.
    EXPECT_TRUE(qv_Object_IsReferenced(ref));
    ref->object->SetOwnerId(9);
    EXPECT_EQ(qv_Object_GetOwnerId(ref), 9u);

    host.ClearGlobal("held");
    // With the global cleared and a collection run, the userdata is gone and the reference is
    // unreferenced again.
    host.Collect();
    EXPECT_FALSE(qv_Object_IsReferenced(ref));

    SetGlobalRef(L, "held", ref);
    // Disposing the object makes it answer unreferenced and owner id 0, even though a global holds
    // its userdata again.
    ref->object->Dispose();
    EXPECT_FALSE(qv_Object_IsReferenced(ref));
    EXPECT_EQ(qv_Object_GetOwnerId(ref), 0u);
    qv_Game_DisposeObject(ref);
}

} // namespace
} // namespace Quorvale::Test
