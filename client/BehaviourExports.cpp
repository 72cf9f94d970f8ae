// The qv_GameClient_ exports of the host's script instances: creating and running
// behaviours and scriptable objects, calling their special methods and stored functions,
// and reading and writing their serialized fields. Every body runs through the boundary
// guard; host counts and indexes are checked before Luau sees them, and a handle of
// another game is refused (logged) and then treated as no handle, so that each export
// keeps its stack effect.
#include "quorvale/client.h"

#include "client/ClientBehaviour.h"
#include "client/ClientScriptableObject.h"
#include "game/ExportSupport.h"
#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRef.h"
#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <memory>

using namespace Quorvale;
using namespace Quorvale::Client;
using namespace Quorvale::Exports;
using Quorvale::Lua::VM;

namespace {

// The host's message for a missing instance: unlike the object checks' it quotes nil.
constexpr const char* kExpectedGotQuotedNil = "expected '%s', got 'nil'";
constexpr const char* kSpecialMethodOutOfRange = "special method index %d is out of range";

// The live object of ref in game, or null: no handle, a detached object, or one of
// another game.
std::shared_ptr<Object> ObjectOfHandle(lua_State* L, Game* game, const ObjectRef* ref)
{
    if (ref == nullptr || !ref->object || !ref->object->IsAttached() || IsForeignHandle(L, game, ref))
        return nullptr;
    return ref->object;
}

// The top 2 * globalCount + exportCount values are there to be taken.
int32_t NeedGlobalsAndExports(lua_State* L, int32_t globalCount, int32_t exportCount)
{
    if (globalCount < 0 || globalCount > lua_gettop(L) / 2)
        Refuse(Lua::kCountOutOfRange, globalCount);
    int32_t pairs = 2 * globalCount;
    if (exportCount < 0 || exportCount > lua_gettop(L) - pairs)
        Refuse(Lua::kCountOutOfRange, exportCount);
    return pairs + exportCount;
}

void NeedSpecialMethod(int32_t index)
{
    if (index < 0 || index >= kSpecialMethodCount)
        Refuse(kSpecialMethodOutOfRange, index);
}

// The instance of class T (script type name) behind a handle the host wants run; the
// errors of a check otherwise, raised and logged.
template <class T>
std::shared_ptr<T> CheckInstance(lua_State* L, Game* game, const ObjectRef* ref, const TypeName& name)
{
    std::shared_ptr<T> instance;
    if (IsForeignHandle(L, game, ref))
        return instance;
    RunProtected(L, 0, [&](lua_State* S) {
        std::shared_ptr<Object> object = ref != nullptr ? ref->object : nullptr;
        if (!object || object->GetType() == nullptr)
            luaL_error(S, kExpectedGotQuotedNil, name.name.c_str());
        if (!Type::IsA(object->GetType(), name))
            luaL_error(S, kExpectedObjectGot, name.name.c_str(), object->GetType()->name.c_str());
        instance = std::dynamic_pointer_cast<T>(object);
        if (!instance)
            RaiseNotOfClass(S, name, *object);
    });
    return instance;
}

// The behaviour of a handle, or null for any other handle.
std::shared_ptr<Behaviour> BehaviourOfHandle(lua_State* L, Game* game, const ObjectRef* ref)
{
    return ObjectAs<Behaviour>(ObjectOfHandle(L, game, ref));
}

// The environment of a handle's instance, where its stored functions and fields live.
std::shared_ptr<Lua::Environment> EnvironmentOfHandle(lua_State* L, Game* game, const ObjectRef* ref)
{
    std::shared_ptr<Object> object = ObjectOfHandle(L, game, ref);
    std::shared_ptr<Lua::Environment> environment = object ? object->GetEnvironment() : nullptr;
    if (!environment || environment->IsReleased())
        return nullptr;
    return environment;
}

// A new script instance, made by make(environment of L's thread), for the host to own;
// null when L's VM has no game. A type code that names no type is refused (logged): an
// instance needs its script type from the start, its sandbox's self is pushed at once.
template <class Make> ObjectRef* CreateInstance(lua_State* L, TypeCode typeCode, Make&& make)
{
    Game* game = EnterState(L);
    if (game == nullptr)
        return nullptr;
    ObjectRef* result = nullptr;
    RunProtected(L, 0, [&](lua_State* S) {
        if (typeCode != 0)
            Lua::CheckTypeCode(S, typeCode);
        result = NewHostRef(*game, *make(GetCurrentEnvironment(S)), 0);
    });
    return result;
}

void PushNils(lua_State* L, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        lua_pushnil(L);
}

} // namespace

QV_EXPORT ObjectRef* qv_GameClient_CreateBehaviour(lua_State* L, TypeCode typeCode, void* hostObject,
                                                   uint32_t networkId, int32_t sceneId, bool enabled)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&] {
        return CreateInstance(L, typeCode, [&](std::shared_ptr<Lua::Environment> environment) {
            return ClientBehaviour::Create(std::move(environment), typeCode, hostObject, networkId, sceneId, enabled);
        });
    });
}

QV_EXPORT void qv_GameClient_RunBehaviour(lua_State* L, ObjectRef* ref, const Lua::ByteCode* code,
                                          int32_t globalCount, int32_t exportCount)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        NeedPointer(code, "bytecode");
        int32_t count = NeedGlobalsAndExports(L, globalCount, exportCount);
        std::shared_ptr<ClientBehaviour> behaviour = CheckInstance<ClientBehaviour>(L, game, ref, Behaviour::typeName);
        // A behaviour runs once; later calls leave the values where they are.
        if (!behaviour || behaviour->HasRun())
            return;
        RunProtected(L, count, [&](lua_State* S) { behaviour->Run(S, *code, globalCount, exportCount); });
    });
}

QV_EXPORT ObjectRef* qv_GameClient_CreateScriptableObject(lua_State* L, TypeCode typeCode, void* hostObject,
                                                          uint32_t id)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&] {
        return CreateInstance(L, typeCode, [&](std::shared_ptr<Lua::Environment> environment) {
            return ClientScriptableObject::Create(std::move(environment), typeCode, hostObject, id);
        });
    });
}

QV_EXPORT int32_t qv_GameClient_RunScriptableObject(lua_State* L, ObjectRef* ref, const Lua::ByteCode* code,
                                                    int32_t globalCount, int32_t exportCount)
{
    return GuardedState<int32_t>(L, 0, [&]() -> int32_t {
        Game* game = EnterState(L);
        NeedPointer(code, "bytecode");
        int32_t count = NeedGlobalsAndExports(L, globalCount, exportCount);
        std::shared_ptr<ClientScriptableObject> object =
            CheckInstance<ClientScriptableObject>(L, game, ref, ClientScriptableObject::typeName);
        if (!object)
            return 0;
        int32_t ran = 0;
        RunProtected(L, count, [&](lua_State* S) { ran = object->Run(S, *code, globalCount, exportCount); });
        return ran;
    });
}

QV_EXPORT bool qv_GameClient_DoesBehaviourHaveSpecialMethod(ObjectRef* ref, int32_t index)
{
    Game* game = GameOfRef(ref);
    return Guarded<bool>(LogStateOf(game), false, [&] {
        Enter(game);
        NeedSpecialMethod(index);
        std::shared_ptr<Behaviour> behaviour = ref != nullptr ? ObjectAs<Behaviour>(ref->object) : nullptr;
        return behaviour && behaviour->HasSpecialMethod(SpecialMethod(index));
    });
}

QV_EXPORT void qv_GameClient_CallBehaviourSpecialMethod(lua_State* L, ObjectRef* ref, int32_t index,
                                                        int32_t argumentCount)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        NeedValues(L, argumentCount);
        std::shared_ptr<Behaviour> behaviour = BehaviourOfHandle(L, game, ref);
        if (index < 0 || index >= kSpecialMethodCount)
        {
            lua_pop(L, argumentCount);
            NeedSpecialMethod(index);
        }
        if (!behaviour)
        {
            lua_pop(L, argumentCount);
            return;
        }
        RunProtected(L, argumentCount,
                     [&](lua_State* S) { behaviour->CallSpecialMethod(S, SpecialMethod(index), argumentCount); });
    });
}

QV_EXPORT void qv_GameClient_CallFunction(lua_State* L, ObjectRef* ref, int32_t functionRef, int32_t argumentCount,
                                          int32_t resultCount)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        NeedValues(L, argumentCount);
        if (resultCount < 0)
            Refuse(Lua::kCountOutOfRange, resultCount);
        if (!lua_checkstack(L, resultCount))
            Refuse(Lua::kStackIsFull, resultCount);
        std::shared_ptr<Lua::Environment> environment = EnvironmentOfHandle(L, game, ref);
        int base = lua_gettop(L) - argumentCount;
        if (!environment || functionRef <= 0)
            lua_settop(L, base);
        else
            RunProtected(L, argumentCount, [&](lua_State* S) {
                // The function's own count, nil-padded below: a failure leaves none.
                int32_t results = environment->CallRef(S, functionRef, argumentCount, resultCount);
                PushNils(S, resultCount - results);
            });
        // An error unwound the call with its results: the host still finds resultCount.
        PushNils(L, base + resultCount - lua_gettop(L));
    });
}

QV_EXPORT ObjectRef* qv_GameClient_GetFunctionOwner(lua_State* L, int32_t functionRef)
{
    return GuardedState<ObjectRef*>(L, nullptr, [&]() -> ObjectRef* {
        Game* game = EnterState(L);
        if (game == nullptr || !game->GetRegistry())
            return nullptr;
        ObjectRef* result = nullptr;
        RunProtected(L, 0, [&](lua_State* S) {
            std::shared_ptr<Behaviour> behaviour = GetFunctionOwnerBehaviour(S, functionRef);
            lua_checkstack(S, 1);
            game->GetRegistry()->PushObjectBorrowed(S, behaviour.get());
            // The userdata's own record: valid while Lua keeps it (the owner's self does).
            result = ObjectRegistry::ToObjectRef(S, -1);
            lua_pop(S, 1);
        });
        return result;
    });
}

QV_EXPORT void qv_GameClient_GetPropertyValue(lua_State* L, ObjectRef* ref, int32_t index)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        if (!lua_checkstack(L, 3))
            Refuse(Lua::kStackIsFull, 3);
        std::shared_ptr<Lua::Environment> environment = EnvironmentOfHandle(L, game, ref);
        int base = lua_gettop(L);
        if (environment)
            RunProtected(L, 0, [&](lua_State* S) {
                environment->PushTable(S);
                lua_rawgetfield(S, -1, "__getvalue");
                if (lua_isfunction(S, -1))
                {
                    lua_pushnumber(S, double(index));
                    if (environment->Call(S, 1, 1) == 0)
                        lua_pushnil(S);
                }
                else if (!lua_isnil(S, -1))
                {
                    lua_pop(S, 1);
                    lua_pushnil(S);
                }
                lua_remove(S, -2);
            });
        // Exactly one value: nil without an instance, a reader, or after a failure.
        if (lua_gettop(L) == base)
            lua_pushnil(L);
    });
}

QV_EXPORT void qv_GameClient_SetPropertyValue(lua_State* L, ObjectRef* ref, int32_t index)
{
    GuardedState(L, [&] {
        Game* game = EnterState(L);
        NeedValues(L, 1);
        if (!lua_checkstack(L, 3))
            Refuse(Lua::kStackIsFull, 3);
        std::shared_ptr<Lua::Environment> environment = EnvironmentOfHandle(L, game, ref);
        if (!environment)
        {
            lua_pop(L, 1);
            return;
        }
        RunProtected(L, 1, [&](lua_State* S) {
            environment->PushTable(S);
            lua_rawgetfield(S, -1, "__setvalue");
            if (lua_isfunction(S, -1))
            {
                lua_pushnumber(S, double(index));
                lua_pushvalue(S, -4);
                environment->Call(S, 2, 0);
            }
            else
                lua_pop(S, 1);
            lua_pop(S, 2);
        });
    });
}
