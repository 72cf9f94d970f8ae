// The qv_Game_, qv_Object_ and qv_Buffer_ exports. Every body runs through the boundary
// guard, and every export that reaches a game first lets the registry settle what the
// collector recorded (its safe point). Native work that can raise a Luau error runs inside
// VM::ProtectedCall: the error is logged once and the export returns its failure value.
#include "quorvale/game.h"

#include "game/ExportSupport.h"
#include "game/core/Behaviour.h"
#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/Object.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRef.h"
#include "game/core/ObjectRegistry.h"
#include "game/network/Event.h"
#include "game/network/RemoteFunction.h"
#include "game/network/Value.h"
#include "script/CStringBuffer.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Quorvale;
using namespace Quorvale::Exports;
using Quorvale::Lua::VM;

namespace {

// Format strings for Refuse: each %d takes an int stack count.
constexpr const char* kNoEventNameAndOwner = "an event needs a name and an owner on the stack, which holds %d";
constexpr const char* kNoEventBelowArguments = "no event below the %d arguments";

// Looks through remote functions, then events, then values, and the first match wins. holder keeps
// the found object alive, so the returned name pointer stays valid only while the caller keeps
// holder. Gives null when no object has the id.
const std::string* FindNetworkObjectName(const ObjectRegistry& registry, uint32_t networkId,
                                         std::shared_ptr<Object>& holder)
{
    if (auto function = registry.FindRemoteFunction(networkId))
    {
        holder = function;
        return &function->GetName();
    }
    if (auto event = registry.FindEvent(networkId))
    {
        holder = event;
        return &event->GetName();
    }
    if (auto value = registry.FindValue(networkId))
    {
        holder = value;
        return &value->GetName();
    }
    return nullptr;
}

} // namespace

// Game instance

QV_EXPORT void qv_Game_Destroy(Game* game)
{
    if (game == nullptr)
        return;
    // A host callback of this game (a handler, or a script's host function) must not free
    // the game the library is still running in: that call is refused.
    VM* vm = game->GetVM();
    if (vm != nullptr && vm->IsRunning())
    {
        Guarded(game->MainState(), [&] { vm->ReportFailure(game->MainState(), kGameIsRunning); });
        return;
    }
    // The safe point is taken while the game is still whole, so objects released before this call
    // are settled before it is deleted.
    Guarded(game->MainState(), [&] { Enter(game); });
    delete game;
}

// Gives null when L's VM has no game, and also when the guard fails.
QV_EXPORT Game* qv_Game_Get(lua_State* L)
{
    return Guarded<Game*>(L, nullptr, [&] { return EnterState(L); });
}

QV_EXPORT void qv_Game_Push(Game* game, lua_State* L)
{
    // lua_checkstack makes room for the one value pushed. A null game pushes nil, so the stack
    // grows by one either way.
    GuardedState(L, [&] {
        Enter(game);
        lua_checkstack(L, 1);
        if (game == nullptr)
            lua_pushnil(L);
        else
            game->Push(L);
    });
}

QV_EXPORT ObjectRef* qv_Game_GetSelf(Game* game, void* hostObject)
{
    return Guarded<ObjectRef*>(LogStateOf(game), nullptr, [&]() -> ObjectRef* {
        Enter(game);
        if (game == nullptr || !game->GetSelf())
            return nullptr;
        Object& self = *game->GetSelf();
        // Only the first handle binds; later calls get references to the same object.
        self.SetHostObject(hostObject);
        // ownedByLua is 0: the handle is the host's to dispose, as every handle made by NewHostRef
        // here.
        return NewHostRef(*game, self, 0);
    });
}

QV_EXPORT void qv_Game_SetTime(Game* game, double time)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game != nullptr)
            game->Time().time = time;
    });
}

QV_EXPORT void qv_Game_SetIsEditor(Game* game, bool isEditor)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game != nullptr)
            game->SetIsEditor(isEditor);
    });
}

// The safe point comes before the pass, so scripts in the pass see a registry with objects
// released since the last call already processed.
QV_EXPORT void qv_Game_Update(Game* game, float dt)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game != nullptr)
            RunInGame(*game, [&] { game->Update(dt); });
    });
}

QV_EXPORT void qv_Game_FixedUpdate(Game* game, float dt)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game != nullptr)
            RunInGame(*game, [&] { game->FixedUpdate(dt); });
    });
}

QV_EXPORT void qv_Game_LateUpdate(Game* game)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game != nullptr)
            RunInGame(*game, [&] { game->LateUpdate(); });
    });
}

QV_EXPORT void qv_Game_RegisterOverrideTypes(Game* game)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game != nullptr)
            RunInGame(*game, [&] { game->RegisterOverrideTypes(); });
    });
}

// A null game returns before the buffer is checked, so a null buffer is refused only when the game
// exists.
QV_EXPORT void qv_Game_PushMessage(Game* game, const MessageBuffer* buffer)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game == nullptr)
            return;
        NeedPointer(buffer, "message buffer");
        RunInGame(*game, [&] { game->PushMessage(*buffer); });
    });
}

// A null game, or a failure caught by the guard, gives 0, which a host popping in a loop reads as
// no more messages. out and max go to the game unchecked.
QV_EXPORT int32_t qv_Game_PopMessages(Game* game, MessageBuffer* out, int32_t max)
{
    return Guarded<int32_t>(LogStateOf(game), 0, [&]() -> int32_t {
        Enter(game);
        return game != nullptr ? game->PopMessages(out, max) : 0;
    });
}

QV_EXPORT void qv_Game_Collect(Game* game)
{
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        if (game == nullptr || game->MainState() == nullptr)
            return;
        lua_gc(game->MainState(), LUA_GCCOLLECT, 0);
        // The collector only records what it freed; the host hears of it, and what Lua
        // owned is disposed, before the call returns rather than at its next one.
        Enter(game);
    });
}

// Needs no game and takes no safe point: the id is made from a and b alone.
QV_EXPORT PairedId qv_Game_CreatePairedId(uint32_t a, uint32_t b)
{
    return MakePairedId(a, b);
}

// Objects

QV_EXPORT ObjectRef* qv_Game_CreateObject(lua_State* L, TypeCode typeCode, void* hostObject, uint32_t networkId,
                                          int32_t ownedByLua)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&] {
        EnterState(L);
        ObjectRef* result = nullptr;
        // An unknown type code raises inside RunProtected, which stops the call there and leaves
        // result null. The object takes the environment currently running on S.
        RunProtected(L, 0, [&](lua_State* S) {
            Type* type = Lua::CheckTypeCode(S, typeCode);
            std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(S);
            Game& game = Game::Of(S);
            std::shared_ptr<Object> object = game.CreateObject(std::move(environment), type, hostObject, networkId);
            if (object)
                result = NewHostRef(game, *object, ownedByLua);
        });
        return result;
    });
}

QV_EXPORT ObjectRef* qv_Game_CreateEvent(lua_State* L, void* hostObject)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&]() -> ObjectRef* {
        EnterState(L);
        // The name and the owner must be there to be taken.
        if (lua_gettop(L) < 2)
            Refuse(kNoEventNameAndOwner, lua_gettop(L));
        ObjectRef* result = nullptr;
        RunProtected(L, 2, [&](lua_State* S) {
            const char* name = luaL_checkstring(S, -2);
            // Anything but a live object means no owner.
            std::shared_ptr<Object> owner = GetObjectArg(S, -1);
            // A disposed owner is dropped, so the event is made with no owner rather than a dead
            // one.
            if (owner && !owner->IsAttached())
                owner.reset();
            std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(S);
            Game& game = Game::Of(S);
            std::shared_ptr<Event> event = Event::Create(std::move(environment), owner, name, hostObject);
            lua_pop(S, 2);
            result = NewHostRef(game, *event, 0);
        });
        return result;
    });
}

QV_EXPORT ObjectRef* qv_Game_CreateIntValue(ObjectRef* owner, const char* name, int32_t value, void* hostObject,
                                            IntValueChangedCallback callback)
{
    // The game comes from the owner before the guard, so a failure logs on the owner's game.
    // Because game == nullptr is tested first, a null owner returns null before owner->object is
    // read.
    Game* game = GameOfRef(owner);
    return Guarded<ObjectRef*>(LogStateOf(game), nullptr, [&]() -> ObjectRef* {
        Enter(game);
        // No game means no live owner: a disposed owner has no environment for the value.
        if (game == nullptr || name == nullptr || !owner->object->IsAttached())
            return nullptr;
        std::shared_ptr<IntValue> created = IntValue::Create(owner->object, name, value, nullptr, hostObject, callback);
        return created ? NewHostRef(*game, *created, 0) : nullptr;
    });
}

QV_EXPORT void qv_Game_DisposeObject(ObjectRef* ref)
{
    if (ref == nullptr)
        return;
    std::unique_ptr<ObjectRef> owned(ref);
    Game* game = GameOfRef(ref);
    Guarded(LogStateOf(game), [&] {
        Enter(game);
        // The local copy keeps the object alive through its own disposal.
        std::shared_ptr<Object> object = std::move(owned->object);
        // The handle is freed before Dispose runs. The moved-out shared_ptr is then the only thing
        // this call holds.
        owned.reset();
        if (object)
            object->Dispose();
    });
}

QV_EXPORT void qv_Game_PushObjectRef(lua_State* L, ObjectRef* ref)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        lua_checkstack(L, 1);
        // Another game's object would be looked up in this game's userdata cache.
        if (ref == nullptr || !ref->object || game == nullptr || !game->GetRegistry() ||
            IsForeignHandle(L, game, ref))
        {
            lua_pushnil(L);
            return;
        }
        game->GetRegistry()->PushObjectBorrowed(L, ref->object.get());
    });
}

QV_EXPORT ObjectRef* qv_Game_GetObjectRef(lua_State* L, int32_t index, TypeCode typeCode)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&]() -> ObjectRef* {
        // The index is made absolute and range-checked before the safe point. An out-of-range
        // index returns null without entering the game. For example, index -1 with 3 values
        // becomes 3.
        int absolute = lua_absindex(L, index);
        if (absolute < 1 || absolute > lua_gettop(L))
            return nullptr;
        EnterState(L);
        ObjectRef* result = nullptr;
        RunProtected(L, 0, [&](lua_State* S) {
            Type* requested = Lua::CheckTypeCode(S, typeCode);
            TypedUserData* value = Lua::ToTypedUserData(S, absolute);
            // A value that is not typed userdata gives null without an error.
            if (value == nullptr)
                return;
            Type* actual = Lua::CheckTypeCode(S, value->typeCode);
            if (!Type::IsSubtypeOf(actual, requested))
                luaL_error(S, kExpectedObjectGot, requested->name.c_str(), actual->name.c_str());
            // The result is the Lua userdata itself, cast, not a new host handle from NewHostRef.
            result = reinterpret_cast<ObjectRef*>(value);
        });
        return result;
    });
}

QV_EXPORT void qv_Game_SetObjectProperties(lua_State* L, ObjectRef* ref, int32_t count)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        // The count values to set are the topmost on the stack. The null and foreign handle cases
        // pop them before leaving.
        NeedValues(L, count);
        if (ref == nullptr)
        {
            lua_pop(L, count);
            Refuse(Lua::kNullArgument, "object handle");
        }
        if (!ref->object)
            return;
        // Handles of this game's objects must not reach another game's object.
        if (IsForeignHandle(L, game, ref))
        {
            lua_pop(L, count);
            return;
        }
        // The local copy keeps the object alive while its setters run scripts that might dispose
        // the handle.
        std::shared_ptr<Object> object = ref->object;
        RunProtected(L, count, [&](lua_State* S) {
            // base is taken before SetProperties, so settop drops the consumed values and anything
            // it left. For example, with count 3 and top 5, base is 2.
            int base = lua_gettop(S) - count;
            object->SetProperties(S, count);
            lua_settop(S, base);
        });
    });
}

QV_EXPORT int32_t qv_Game_FireEvent(lua_State* L, int32_t nargs)
{
    // LUA_ERRRUN is what the host sees when the guard itself fails.
    return GuardedState<int32_t>(L, LUA_ERRRUN, [&]() -> int32_t {
        EnterState(L);
        // Without the event below the arguments the call is refused; the arguments that
        // are there are taken all the same.
        NeedValues(L, nargs);
        if (nargs == lua_gettop(L))
        {
            lua_pop(L, nargs);
            Refuse(kNoEventBelowArguments, nargs);
        }
        return VM::FromState(L).Protected(L, nargs + 1, 0, [&](lua_State* S) {
            // The event sits just below the arguments. With nargs 2 and top 3, eventIndex is 1.
            // Removing it leaves the arguments on top for Invoke.
            int eventIndex = lua_gettop(S) - nargs;
            std::shared_ptr<Event> event = CheckEvent(S, eventIndex);
            lua_remove(S, eventIndex);
            event->Invoke(S, nargs, -1);
        });
    });
}

QV_EXPORT int32_t qv_Game_GetEventConnectionCount(ObjectRef* ref)
{
    Game* game = GameOfRef(ref);
    return Guarded<int32_t>(LogStateOf(game), 0, [&]() -> int32_t {
        Enter(game);
        // A null handle, or one whose object is not an Event, gives 0 connections.
        std::shared_ptr<Event> event = ref != nullptr ? ObjectAs<Event>(ref->object) : nullptr;
        return event ? int32_t(event->ConnectionCount()) : 0;
    });
}

QV_EXPORT bool qv_Game_GetNetworkObjectName(Game* game, uint32_t networkId, char* dst, int32_t size)
{
    return Guarded<bool>(LogStateOf(game), false, [&] {
        Enter(game);
        if (game == nullptr || !game->GetRegistry())
            return false;
        std::shared_ptr<Object> holder;
        const std::string* name = FindNetworkObjectName(*game->GetRegistry(), networkId, holder);
        // Gives true whenever the id is found, even with a null dst, so a host can ask only
        // whether the id names a remote function, event or value. With size 8, "Lobby" fills dst
        // as "Lobby" plus three zero bytes.
        if (name == nullptr)
            return false;
        // strncpy: at most size bytes, zero-padded, unterminated when the name fills them.
        if (dst != nullptr && size > 0)
            std::strncpy(dst, name->c_str(), size_t(size));
        return true;
    });
}

QV_EXPORT int32_t qv_Game_GetNetworkObjectScene(Game* game, uint32_t networkId)
{
    return Guarded<int32_t>(LogStateOf(game), -1, [&]() -> int32_t {
        Enter(game);
        if (game == nullptr || !game->GetRegistry())
            return -1;
        std::shared_ptr<Object> holder;
        if (FindNetworkObjectName(*game->GetRegistry(), networkId, holder) == nullptr)
            return -1;
        // -1 means no game, no registry or no object with that id. Otherwise the scene comes from
        // the found object's owner.
        return GetOwnerSceneId(holder);
    });
}

QV_EXPORT TypeCode qv_Game_GetNetworkObjectType(Game* game, uint32_t networkId)
{
    return Guarded<TypeCode>(LogStateOf(game), 0, [&]() -> TypeCode {
        Enter(game);
        if (game == nullptr || !game->GetRegistry())
            return 0;
        std::shared_ptr<Object> holder;
        // Gives 0 when the id is unknown or the found object has no type.
        if (FindNetworkObjectName(*game->GetRegistry(), networkId, holder) == nullptr || holder->GetType() == nullptr)
            return 0;
        return holder->GetType()->code;
    });
}

QV_EXPORT uint32_t qv_Object_GetOwnerId(ObjectRef* ref)
{
    Game* game = GameOfRef(ref);
    return Guarded<uint32_t>(LogStateOf(game), 0, [&]() -> uint32_t {
        Enter(game);
        Object* object = ref != nullptr ? ref->object.get() : nullptr;
        // A null or detached handle gives 0.
        return object != nullptr && object->IsAttached() ? object->GetOwnerId() : 0;
    });
}

QV_EXPORT bool qv_Object_IsReferenced(ObjectRef* ref)
{
    Game* game = GameOfRef(ref);
    return Guarded<bool>(LogStateOf(game), false, [&] {
        Enter(game);
        Object* object = ref != nullptr ? ref->object.get() : nullptr;
        // A null handle, a detached object or an object with no registry gives false. Otherwise
        // the object's own registry decides.
        if (object == nullptr || !object->IsAttached() || !object->GetRegistry())
            return false;
        return object->GetRegistry()->IsReferenced(object);
    });
}

// Buffers

QV_EXPORT void qv_Buffer_Free(QvCStringBuffer* buffer)
{
    // Every buffer handed to the host is a CStringBuffer, whose record is its first base.
    delete static_cast<CStringBuffer*>(buffer);
}
