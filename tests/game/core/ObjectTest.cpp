// Objects, the registry and object environments: identity of pushes, the collector and
// the host's released callback, placeholders, indexes, network ids and the checks.
#include "tests/support/GameHost.h"

#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRef.h"
#include "game/core/Timer.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// Turns an integer into an opaque host handle, so a test can pass distinct handles and later
// compare the released record's hostObject with the same number (0x1234, 1, 2, 200 + i).
void* Handle(intptr_t value)
{
    return reinterpret_cast<void*>(value);
}

// The second push asks for Lua ownership, but it gets the userdata already made by the first push,
// so the flag stays false. After both copies are popped the object still counts as referenced,
// while an object that was never pushed does not.
TEST(ObjectTest, TwoPushesOfOneObjectAreTheSameUserdata)
{
    GameHost host;
    auto object = host.NewObject();
    lua_State* L = host.State();
    object->Push(L, false);
    object->Push(L, true);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // The second push keeps the first one's ownership.
    EXPECT_FALSE(ObjectRegistry::ToObjectRef(L, -1)->IsOwnedByLua());
    lua_pop(L, 2);
    EXPECT_TRUE(host.game->GetRegistry()->IsReferenced(object.get()));
    EXPECT_FALSE(host.game->GetRegistry()->IsReferenced(host.NewObject().get()));
}

// This shows the order: the global keeps the userdata alive through a collect, and a bare Luau
// collection only records the release. The callback fires at the next Update, fires once, and
// reports the object as borrowed, so the object stays attached.
TEST(ObjectTest, ReleasedCallbackRunsOnceAtTheSafePointAfterTheLastReference)
{
    GameHost host;
    auto object = host.NewObject(Handle(0x1234));
    host.SetGlobal("held", object);
    host.Collect();
    EXPECT_TRUE(GameHost::released.empty());

    host.ClearGlobal("held");
    lua_gc(host.State(), LUA_GCCOLLECT, 0);
    // The collector only records; nothing runs inside Luau's garbage collector.
    EXPECT_TRUE(GameHost::released.empty());
    host.game->Update(0);
    ASSERT_EQ(GameHost::released.size(), 1u);
    EXPECT_EQ(GameHost::released[0].game, host.game.get());
    EXPECT_EQ(GameHost::released[0].hostObject, 0x1234);
    EXPECT_FALSE(GameHost::released[0].ownedByLua);
    EXPECT_TRUE(object->IsAttached());

    // A second collect and update after the release add nothing; the count stays at one.
    host.Collect();
    host.game->Update(0);
    EXPECT_EQ(GameHost::released.size(), 1u);

    // A new push afterwards makes a new userdata, released in turn.
    host.SetGlobal("again", object);
    host.ClearGlobal("again");
    host.Collect();
    // Here host.Collect alone is enough for the count to reach two, with no explicit Update,
    // unlike the bare lua_gc call earlier.
    EXPECT_EQ(GameHost::released.size(), 2u);
}

// The object pushed as Lua-owned is detached once its userdata is dropped, while the borrowed one
// stays attached. Both are released, so both callbacks run.
TEST(ObjectTest, LuaOwnedObjectsAreDisposedWhenDroppedBorrowedOnesOnlyUnreferenced)
{
    GameHost host;
    auto owned = host.NewObject(Handle(1));
    auto borrowed = host.NewObject(Handle(2));
    host.SetGlobal("owned", owned, true);
    host.SetGlobal("borrowed", borrowed, false);
    host.ClearGlobal("owned");
    host.ClearGlobal("borrowed");
    host.Collect();
    EXPECT_FALSE(owned->IsAttached());
    EXPECT_TRUE(borrowed->IsAttached());
    ASSERT_EQ(GameHost::released.size(), 2u);
    // The order of the two released records is not fixed, so the owned one is found by its handle
    // (1) before its flag is read.
    bool ownedReported = GameHost::released[0].hostObject == 1 ? GameHost::released[0].ownedByLua
                                                                : GameHost::released[1].ownedByLua;
    EXPECT_TRUE(ownedReported);
}

// The shared_ptr dropped at the end of the block does not end the object; the global's userdata
// keeps it alive. It expires only once the global is cleared and collected.
TEST(ObjectTest, ObjectLivesWhileOnlyScriptsHoldIt)
{
    GameHost host;
    std::weak_ptr<Object> weak;
    {
        auto object = host.NewObject();
        weak = object;
        host.SetGlobal("held", object);
    }
    host.Collect();
    EXPECT_FALSE(weak.expired());
    host.ClearGlobal("held");
    host.Collect();
    EXPECT_TRUE(weak.expired());
}

TEST(ObjectTest, DetachedObjectPushesNilAndItsUserdataFailsChecks)
{
    GameHost host;
    auto object = host.NewObject(Handle(9), 44);
    host.SetGlobal("held", object);
    // Disposing twice must leave the same state as disposing once.
    object->Dispose();
    object->Dispose();
    lua_State* L = host.State();
    // A detached object pushes nil rather than reusing its old userdata.
    object->Push(L, false);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    lua_getglobal(L, "held");
    ObjectRef* ref = ObjectRegistry::ToObjectRef(L, -1);
    ASSERT_NE(ref, nullptr);
    // The userdata the script still holds is cleared in place: no environment and handle 0.
    // Network id 44 also leaves the index.
    EXPECT_EQ(ref->environment, nullptr);
    EXPECT_EQ(ref->hostObject, 0);
    lua_pop(L, 1);
    EXPECT_EQ(host.game->GetRegistry()->FindByNetworkId(44), nullptr);
    // Both pcalls read the same field. The first yields the status, printed as false, and the
    // second yields the message the check raises.
    host.Run("print(tostring(pcall(function() return held.networkId end)), select(2, pcall(function() return held.networkId end)))");
    EXPECT_EQ(host.Prints(), (Strings{"false expected 'Object', got nil"}));
}

// Objects made after others left, while scripts still hold the userdata of those that
// left, each get a userdata of their own, and keep it.
TEST(ObjectTest, NewObjectsNeverTakeTheUserdataOfOnesThatLeft)
{
    // Three objects are pushed into globals and then disposed, so scripts keep three dead userdata
    // while new objects are made.
    GameHost host;
    std::vector<std::shared_ptr<Object>> gone;
    for (int i = 0; i < 3; ++i)
    {
        gone.push_back(host.NewObject(Handle(100 + i)));
        host.SetGlobal(("gone" + std::to_string(i)).c_str(), gone.back());
    }
    for (auto& object : gone)
        object->Dispose();
    lua_State* L = host.State();
    for (int i = 0; i < 3; ++i)
    {
        auto fresh = host.NewObject(Handle(200 + i));
        // A fresh object has no userdata until its first push.
        EXPECT_FALSE(host.game->GetRegistry()->IsReferenced(fresh.get()));
        fresh->Push(L, false);
        ObjectRef* ref = ObjectRegistry::ToObjectRef(L, -1);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->object, fresh);
        EXPECT_EQ(ref->hostObject, 200 + i);
        for (int j = 0; j < 3; ++j)
        {
            lua_getglobal(L, ("gone" + std::to_string(j)).c_str());
            // The fresh userdata is compared against each of the three leftover ones; none may
            // match.
            EXPECT_FALSE(lua_rawequal(L, -1, -2));
            lua_pop(L, 1);
        }
        // A second push of the same object gives back the userdata made by the first push, so it
        // keeps its own.
        fresh->Push(L, false);
        EXPECT_TRUE(lua_rawequal(L, -1, -2));
        lua_pop(L, 2);
        EXPECT_TRUE(host.game->GetRegistry()->IsReferenced(fresh.get()));
        fresh->Dispose();
    }
}

// Both objects claim handle 5 and network id 10; the later one wins both indexes. Disposing the
// older one must not remove the newer one's entries, while disposing the newer one empties them.
TEST(ObjectTest, IndexesKeepANewerObjectUnderTheSameKey)
{
    GameHost host;
    auto older = host.NewObject(Handle(5), 10);
    auto newer = host.NewObject(Handle(5), 10);
    auto registry = host.game->GetRegistry();
    EXPECT_EQ(registry->FindByNetworkId(10), newer);
    older->Dispose();
    EXPECT_EQ(registry->FindByNetworkId(10), newer);
    EXPECT_EQ(registry->FindByHostObject(Handle(5)), newer);
    newer->Dispose();
    EXPECT_EQ(registry->FindByNetworkId(10), nullptr);
    EXPECT_EQ(registry->FindByHostObject(Handle(5)), nullptr);
}

// A zero id or a null handle is ignored; the first nonzero value sticks and later ones are
// ignored. So 21 and Handle(3) remain, and the indexes use them.
TEST(ObjectTest, NetworkIdAndHostHandleAreSetOnce)
{
    GameHost host;
    auto object = host.NewObject();
    object->SetNetworkId(0);
    object->SetNetworkId(21);
    object->SetNetworkId(22);
    object->SetHostObject(nullptr);
    object->SetHostObject(Handle(3));
    object->SetHostObject(Handle(4));
    EXPECT_EQ(object->GetNetworkId(), 21u);
    EXPECT_EQ(object->GetHostObject(), Handle(3));
    EXPECT_EQ(host.game->GetRegistry()->FindByNetworkId(21), object);
    EXPECT_EQ(host.game->GetRegistry()->FindByHostObject(Handle(3)), object);
}

// "Derived" has Object as its base. Constructing it with network id 31 is enough for FindObject to
// see it, with no separate registration call. The typed lookup checks the class, so asking for a
// Timer yields null. Id 0 is never found.
TEST(ObjectTest, TypedLookupsCheckTheClass)
{
    GameHost host;
    TypeDescriptor derived{};
    derived.name = "Derived";
    derived.baseCode = Object::typeName.code;
    host.VM().RegisterType(derived);
    auto object = std::make_shared<Object>(host.VM().RootEnvironment(), TypeName("Derived"), nullptr, 31);
    auto registry = host.game->GetRegistry();
    EXPECT_EQ(registry->FindObject(31), object);
    EXPECT_EQ(registry->FindTyped<Timer>(31), nullptr);
    EXPECT_EQ(registry->FindObject(0), nullptr);
    int visited = 0;
    // The walk stops when the callback returns false: the first call gives ++visited = 1, and 1 <
    // 1 is false, so visited stays at 1.
    registry->ForEachNetworkObject([&](std::shared_ptr<Object>) { return ++visited < 1; });
    EXPECT_EQ(visited, 1);
}

TEST(ObjectTest, PlaceholdersResolveToTheObjectsOwnUserdata)
{
    GameHost host;
    lua_State* L = host.State();
    auto registry = host.game->GetRegistry();
    // Two placeholders for one network id are the same userdata, so one copy is popped and the
    // other is kept as a global.
    registry->PushPendingObjectByNetworkId(L, 600);
    registry->PushPendingObjectByNetworkId(L, 600);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 1);
    Lua::NativeSetGlobal(L, "pending");
    Id96 id = Id96::FromWords(1, 2, 3);
    registry->PushPendingObjectById(L, id);
    Lua::NativeSetGlobal(L, "pendingById");

    registry->ResolvePendingNetworkObjects(L); // nothing built yet: the entry stays
    auto built = host.NewObject(nullptr, 600);
    // Once an object with id 600 exists, the placeholder becomes that object's own userdata: it is
    // raw-equal to a later push of the object.
    registry->ResolvePendingNetworkObjects(L);
    auto asset = host.NewObject();
    // The placeholder for an id is resolved explicitly to a given object. That object has no
    // network id, which is why its networkId prints 0.
    registry->ResolvePendingObjectById(L, id, asset.get());

    built->Push(L, false);
    lua_getglobal(L, "pending");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    asset->Push(L, false);
    lua_getglobal(L, "pendingById");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 4);
    host.Run("print(pending.networkId, pendingById.networkId)");
    EXPECT_EQ(host.Prints(), (Strings{"600 0"}));
}

// The object cache as a script would find it: the registry's weak-valued table holding
// the object's userdata. No script can name it; a chunk whose registers it was left in
// can, so the test hands it over the same way, as a value.
void PushObjectCache(lua_State* L, Object& object)
{
    // Room for the registry copy, the key, the value, the value's metatable and its __mode field.
    lua_checkstack(L, 6);
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_pushnil(L);
    // Each registry entry is checked. Only tables whose metatable has a string __mode are scanned,
    // slot 1 to the length, for a userdata whose ObjectRef points at this object.
    while (lua_next(L, -2) != 0)
    {
        if (lua_istable(L, -1) && lua_getmetatable(L, -1))
        {
            lua_getfield(L, -1, "__mode");
            bool weak = lua_isstring(L, -1);
            lua_pop(L, 2);
            for (int slot = 1; weak && slot <= int(lua_objlen(L, -1)); ++slot)
            {
                lua_rawgeti(L, -1, slot);
                ObjectRef* ref = ObjectRegistry::ToObjectRef(L, -1);
                lua_pop(L, 1);
                if (ref != nullptr && ref->object.get() == &object)
                {
                    lua_replace(L, -4);
                    lua_pop(L, 2);
                    return;
                }
            }
        }
        lua_pop(L, 1);
    }
    // If no such table is found, the registry copy is popped and nil is left instead.
    lua_pop(L, 1);
    lua_pushnil(L);
}

// A script that reached the object cache puts a value of its own in an object's slot:
// the registry takes it as absent, never as the object's record. The object is pushed
// anew (its own userdata, written into the slot again), each kind of fault is logged
// once, and nothing writes into the foreign value (a 0-byte proxy would otherwise take
// an 8-byte write past its end).
TEST(ObjectTest, ForeignValueInTheObjectCacheIsTakenAsAbsent)
{
    struct Case
    {
        const char* value;
        const char* logged;
    };
    const Case cases[] = {
        {"newproxy()", "a userdata of no object"},
        {"newproxy(true)", "a userdata of no object"},
        {"Vector3.new(1, 2, 3)", "a userdata of no object"},
        {"other", "another object's userdata"},
        {"pending", "another object's userdata"},
        {"{}", "a table"},
        {"42", "a number"},
        {"true", "a boolean"},
        {"print", "a function"},
    };
    for (const Case& fault : cases)
    {
        SCOPED_TRACE(fault.value);
        // Each case gets its own host, so the once-per-kind log is checked from a clean start.
        GameHost host;
        lua_State* L = host.State();
        auto registry = host.game->GetRegistry();
        auto target = host.NewObject(Handle(0x77));
        host.SetGlobal("target", target);
        host.SetGlobal("other", host.NewObject());
        // The placeholder is a userdata of the registry that belongs to no built object; it serves
        // as the "another object's userdata" case, as does "other".
        registry->PushPendingObjectByNetworkId(L, 900);
        Lua::NativeSetGlobal(L, "pending");
        PushObjectCache(L, *target);
        ASSERT_TRUE(lua_istable(L, -1));
        Lua::NativeSetGlobal(L, "cache");

        // Twice over, the object's slot taken again each time: one line for the kind.
        for (int round = 0; round < 2; ++round)
        {
            // The script finds the slot that holds target's userdata, puts the foreign value
            // there, and keeps a copy in "kept". Clearing "target" then drops the last script
            // reference.
            ASSERT_TRUE(host.Run(std::string(R"(
                for slot, value in cache do
                    if value == target then
                        cache[slot] = )") + fault.value + R"(
                        kept = cache[slot]
                    end
                end
                target = nil
            )"));
            EXPECT_FALSE(registry->IsReferenced(target.get()));
            // After a refresh, the push must build a new ObjectRef for target, with the right
            // object and handle 0x77, never hand back the foreign value in the slot.
            registry->RefreshUserData(target.get());
            target->Push(L, false);
            ObjectRef* ref = ObjectRegistry::ToObjectRef(L, -1);
            ASSERT_NE(ref, nullptr);
            EXPECT_EQ(ref->object, target);
            EXPECT_EQ(ref->hostObject, 0x77);
            lua_getglobal(L, "kept");
            EXPECT_FALSE(lua_rawequal(L, -1, -2));
            lua_pop(L, 1);
            // The new userdata goes back into "target", so the next round finds it in the cache
            // and replaces it again.
            Lua::NativeSetGlobal(L, "target");
            EXPECT_TRUE(registry->IsReferenced(target.get()));
        }
        ASSERT_TRUE(host.Run("print(typeof(target))"));
        EXPECT_EQ(host.Prints().back(), "Object");
        std::vector<std::string> errors = host.Errors();
        // Two rounds produce a single log line, and it names the kind of value found.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(fault.logged), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("it is taken as absent"), std::string::npos) << errors[0];

        // The object leaves with the foreign value in its slot: nothing is written to it.
        ASSERT_TRUE(host.Run(std::string(R"(
            for slot, value in cache do
                if value == target then cache[slot] = )") + fault.value + R"( end
            end
        )"));
        // Disposing the object while the foreign value sits in its slot, then collecting, must not
        // touch that value.
        target->Dispose();
        host.Collect();
    }
}

TEST(ObjectTest, UnfilledPlaceholderIsATypelessUserdata)
{
    GameHost host;
    lua_State* L = host.State();
    host.game->GetRegistry()->PushPendingObjectByNetworkId(L, 601);
    // A placeholder with no object behind it reads as no object, and indexing it from a script
    // fails.
    EXPECT_EQ(GetObjectArg(L, -1), nullptr);
    Lua::NativeSetGlobal(L, "pending");
    host.Run("print(tostring(pcall(function() return pending.networkId end)))");
    ASSERT_EQ(host.Prints().size(), 1u);
    EXPECT_EQ(host.Prints()[0].rfind("false", 0), 0u);
}

TEST(ObjectTest, NetworkIdFormulas)
{
    // Not in legacy mode, the 7 survives and the top bits come from the base: 7 with the player
    // base gives 0x40000007, even when the input already carried 0xC0000000. With the scriptable
    // base it gives 0xC0000007.
    SetLegacyNetworkIds(false);
    EXPECT_EQ(CombineNetworkId(7, kPlayerNetworkIdBase), 0x40000007u);
    EXPECT_EQ(CombineNetworkId(0xC0000007u, kPlayerNetworkIdBase), 0x40000007u);
    EXPECT_EQ(CombineNetworkId(7, kScriptableObjectNetworkIdBase), 0xC0000007u);

    GameHost host;
    auto owner = host.NewObject(nullptr, 0x40000007u);
    // An owner with no network id, or no owner at all, gives child id 0.
    EXPECT_EQ(Object::ChildNetworkId(host.NewObject(), "Event"), 0u);
    EXPECT_EQ(Object::ChildNetworkId(nullptr, "Event"), 0u);
    // The child id is FNV-1a over the owner's id and then the name, folded to 32 bits. It keeps
    // the low 30 bits and adds 0x80000000, so the top two bits are always 10.
    Fnv1aHasher hasher;
    hasher.AddInt32(0x40000007);
    hasher.AddString("Jump");
    uint32_t child = Object::ChildNetworkId(owner, "Jump");
    EXPECT_EQ(child, (hasher.Fold32() & 0x3FFFFFFFu) + 0x80000000u);
    EXPECT_EQ(child & 0xC0000000u, 0x80000000u);
    EXPECT_NE(child, Object::ChildNetworkId(owner, "Land"));

    // Legacy mode leaves the id unchanged (7) and makes a child id from the name's hash alone,
    // XORed with the owner's id.
    SetLegacyNetworkIds(true);
    EXPECT_EQ(CombineNetworkId(7, kPlayerNetworkIdBase), 7u);
    Fnv1aHasher legacy;
    legacy.AddString("Jump");
    EXPECT_EQ(Object::ChildNetworkId(owner, "Jump"), legacy.Fold32() ^ 0x40000007u);
    // The setting is global, so it is put back for the tests that follow.
    SetLegacyNetworkIds(false);
}

TEST(ObjectTest, AuthorityAndOwnerChanges)
{
    GameHost host;
    auto object = host.NewObject();
    // With no owner set, any id has authority. Once the owner is 6, only 6 and 0 do.
    EXPECT_TRUE(object->HasAuthority(5));
    object->SetOwnerId(6);
    EXPECT_FALSE(object->HasAuthority(5));
    EXPECT_TRUE(object->HasAuthority(6));
    EXPECT_TRUE(object->HasAuthority(0));
}

TEST(ObjectTest, ObjectChecksRaiseTheirExactMessages)
{
    GameHost host;
    TypeDescriptor vector{};
    vector.name = "Vec";
    vector.flags = TypeFlagStruct;
    vector.size = 12;
    host.VM().RegisterType(vector);
    auto timerLike = std::make_shared<Object>(host.VM().RootEnvironment(), Object::typeName, nullptr, 0);
    host.SetGlobal("plain", timerLike);
    lua_State* L = host.State();
    lua_pushcfunction(L, [](lua_State* S) { CheckObject(S, 1); return 0; }, "checkObject");
    Lua::NativeSetGlobal(L, "checkObject");
    lua_pushcfunction(L, [](lua_State* S) { Timer::Check(S, 1); return 0; }, "checkTimer");
    Lua::NativeSetGlobal(L, "checkTimer");
    lua_pushcfunction(L, [](lua_State* S) { Lua::NewUserData(S, TypeName("Vec")); return 1; }, "newVec");
    Lua::NativeSetGlobal(L, "newVec");
    // A number, a struct userdata and a plain proxy all fail the object check as "got nil". An
    // Object passes CheckObject, but the Timer check names it as an Object. A table fails the
    // Timer check as nil.
    host.Run(R"(
        print(select(2, pcall(checkObject, 5)))
        print(select(2, pcall(checkObject, newVec())))
        print(select(2, pcall(checkObject, newproxy())))
        print(tostring(pcall(checkObject, plain)))
        print(select(2, pcall(checkTimer, plain)))
        print(select(2, pcall(checkTimer, {})))
    )");
    EXPECT_EQ(host.Prints(), (Strings{"expected 'Object', got nil", "expected 'Object', got nil",
                                      "expected 'Object', got nil", "true", "expected 'Timer', got 'Object",
                                      "expected 'Timer', got nil"}));
}

TEST(ObjectTest, EnvironmentSendsUnderscoreGlobalsToItsOwner)
{
    class FieldObject : public Object
    {
    public:
        using Object::Object;
        // It records name=value and pops the value it was handed on top of the stack.
        void SetField(lua_State* L, const char* name) override
        {
            fields.push_back(std::string(name) + "=" + lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        std::vector<std::string> fields;
    };
    GameHost host;
    auto environment = std::make_shared<ObjectEnvironment>(&host.VM());
    auto owner = std::make_shared<FieldObject>(host.VM().RootEnvironment(), Object::typeName, nullptr, 0);
    environment->SetOwner(owner);
    // A second SetOwner is ignored: fields still reach the first owner, and "self" is that owner.
    environment->SetOwner(host.NewObject());
    lua_State* L = environment->Thread();
    // Only the name with a single underscore goes to the owner, without its underscore ("speed").
    // "__speed" and "speed" stay in the environment, which is why the script prints both as 1.
    for (const char* name : {"_speed", "__speed", "speed"})
    {
        lua_pushstring(L, "1");
        environment->SetGlobal(L, name);
    }
    EXPECT_EQ(owner->fields, (Strings{"speed=1"}));
    host.RunIn(environment, "print(__speed, speed, tostring(self == nil))");
    EXPECT_EQ(host.Prints(), (Strings{"1 1 false"}));
    environment->GetGlobal(L, "self");
    EXPECT_EQ(GetObjectArg(L, -1), owner);
    lua_pop(L, 1);
}

TEST(ObjectTest, ReleasingAnEnvironmentDisposesTrackedObjectsScriptsStillHold)
{
    GameHost host;
    // Each timer created in the behaviour is tracked by its environment, which makes the count of
    // two.
    auto behaviour = host.AddBehaviour(R"(
        kept = Timer.Every(5, function() end)
        held = Timer.After(5, function() end)
    )");
    auto environment = behaviour->GetScriptEnvironment();
    EXPECT_EQ(environment->TrackedCount(), 2u);
    lua_State* L = host.State();
    // A copy of "held" is moved into a global outside the environment, so a script still holds it
    // after the release.
    environment->GetGlobal(L, "held");
    Lua::NativeSetGlobal(L, "outside");
    // Release disposes every tracked object, which also removes their tickers. The outside copy
    // then fails the Timer check.
    environment->Release();
    EXPECT_EQ(environment->TrackedCount(), 0u);
    EXPECT_EQ(host.game->GetTickerCount(), 0);
    host.Run("print(tostring(pcall(function() return outside.enabled end)), select(2, pcall(function() return outside.enabled end)))");
    EXPECT_EQ(host.Prints(), (Strings{"false expected 'Timer', got nil"}));
}

TEST(ObjectTest, IsOwnerIsFalseForStructs)
{
    GameHost host;
    TypeDescriptor vector{};
    vector.name = "Vec";
    vector.flags = TypeFlagStruct;
    vector.size = 12;
    host.VM().RegisterType(vector);
    auto environment = std::make_shared<ObjectEnvironment>(&host.VM());
    auto owner = host.NewObject();
    environment->SetOwner(owner);
    lua_State* L = environment->Thread();
    Lua::NewUserData(L, TypeName("Vec"));
    // A struct userdata is never the owner; only the owner's own push is.
    EXPECT_FALSE(environment->IsOwner(L, -1));
    lua_pop(L, 1);
    owner->Push(L, false);
    EXPECT_TRUE(environment->IsOwner(L, -1));
    lua_pop(L, 1);
}

// A typed userdata the host made in a behaviour's environment is no object reference,
// however short it is and whatever its bytes hold (here, where an object reference
// keeps its object, the owner's address): it never reaches the environment's globals.
TEST(ObjectTest, HostMadeUserDataIsNeverTheOwner)
{
    // Size 0 checks a userdata too short to hold anything. Size 16 is enough to hold a pointer
    // where an ObjectRef keeps its object, so the behaviour's address is written there.
    for (uint16_t size : {uint16_t(0), uint16_t(16)})
    {
        SCOPED_TRACE(size);
        GameHost host;
        TypeDescriptor blob{};
        blob.name = "Blob";
        blob.size = size;
        host.VM().RegisterType(blob);
        auto behaviour = host.AddBehaviour("y = 7");
        lua_State* T = behaviour->GetScriptEnvironment()->Thread();
        TypedUserData* value = Lua::NewUserData(T, TypeName("Blob"));
        if (size >= offsetof(ObjectRef, object) - kTypedUserDataHeaderSize + sizeof(Object*))
        {
            Object* owner = behaviour.get();
            std::memcpy(static_cast<std::byte*>(Payload(value)) + offsetof(ObjectRef, object) -
                            kTypedUserDataHeaderSize,
                        &owner, sizeof owner);
        }
        Lua::NativeSetGlobal(T, "blob");
        // Writing blob.x fails, no global x appears, and blob.y reads nil even though the
        // behaviour set y = 7. The blob is never taken as the environment's owner.
        ASSERT_TRUE(host.RunIn(behaviour->GetScriptEnvironment(), R"(
            local wrote = pcall(function() blob.x = 5 end)
            print(tostring(wrote), tostring(x), tostring(blob.y))
        )"));
        EXPECT_EQ(host.Prints(), (Strings{"false nil nil"}));
    }
}

} // namespace
} // namespace Quorvale::Test
