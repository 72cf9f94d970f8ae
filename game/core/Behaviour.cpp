// Behaviours: special-method calls, filing in the game's lists, script release, and the
// script type LuaBehaviour.
#include "game/core/Behaviour.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/ThreadScratch.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <algorithm>

namespace Quorvale {

const TypeName Behaviour::typeName("LuaBehaviour");

void BehaviourList::Append(Behaviour& behaviour, SpecialMethod index)
{
    // Filed only once its slot is there: an append that finds no memory leaves it unfiled.
    slots.push_back(&behaviour);
    behaviour.listSlots[size_t(index)] = int32_t(slots.size() - 1);
    ++count;
}

void BehaviourList::Remove(Behaviour& behaviour, SpecialMethod index)
{
    int32_t& slot = behaviour.listSlots[size_t(index)];
    slots[size_t(slot)] = nullptr;
    slot = -1;
    --count;
    // Squeezed when the holes outnumber the filed: each append or removal pays a
    // constant share, and a pass never reads more than twice the filed behaviours.
    if (slots.size() > 32 && slots.size() > 2 * size_t(count))
        Compact(index);
}

void BehaviourList::Clear(SpecialMethod index)
{
    for (Behaviour* behaviour : slots)
        if (behaviour != nullptr)
            behaviour->listSlots[size_t(index)] = -1;
    slots.clear();
    count = 0;
}

void BehaviourList::Compact(SpecialMethod index)
{
    size_t kept = 0;
    for (Behaviour* behaviour : slots)
        if (behaviour != nullptr)
        {
            behaviour->listSlots[size_t(index)] = int32_t(kept);
            slots[kept++] = behaviour;
        }
    slots.resize(kept);
}

namespace {

// The passes running on this thread, kept apart as a plain value: a behaviour destroyed
// as the thread ends, after the passes' state has gone, still reads it safely.
thread_local int32_t runningPasses = 0;

} // namespace

bool BehaviourPasses::Running()
{
    return runningPasses > 0;
}

BehaviourPasses& BehaviourPasses::OfThread()
{
    return Lua::ThreadScratch<BehaviourPasses>::OfThisThread();
}

size_t BehaviourPasses::Push(const BehaviourList& list)
{
    size_t first = entries.size();
    entries.reserve(first + size_t(list.count));
    for (Behaviour* behaviour : list.slots)
        if (behaviour != nullptr)
            entries.push_back(behaviour);
    ++runningPasses;
    return first;
}

void BehaviourPasses::Pop(size_t first)
{
    entries.resize(first);
    for (auto& [behaviour, count] : destroyed)
        count = std::min(count, first);
    if (--runningPasses > 0)
        return;
    destroyed.clear();
    // Released only now that no pass runs: the destructors find nothing to note.
    std::vector<std::shared_ptr<Object>> released = std::move(kept);
    kept.clear();
}

void BehaviourPasses::NoteDestroyed(Behaviour* behaviour)
{
    if (Running())
        destroyed[behaviour] = entries.size();
}

void BehaviourPasses::KeepUntilPassesEnd(std::shared_ptr<Object> object)
{
    if (Running() && dynamic_cast<Behaviour*>(object.get()) != nullptr)
        kept.push_back(std::move(object));
}

bool BehaviourPasses::IsDestroyed(Behaviour* behaviour, size_t position) const
{
    auto found = destroyed.find(behaviour);
    return found != destroyed.end() && position < found->second;
}

namespace {

Type* FindBehaviourType(const std::shared_ptr<Lua::Environment>& environment, TypeCode code)
{
    if (!environment || environment->GetVM() == nullptr)
        return nullptr;
    return environment->GetVM()->FindType(code != 0 ? code : Behaviour::typeName.code);
}

} // namespace

Behaviour::Behaviour(std::shared_ptr<Lua::Environment> environment, bool isEnabled, TypeCode type, void* hostObject,
                     uint32_t networkId)
    : Object(environment, FindBehaviourType(environment, type), hostObject, networkId)
    , enabled(isEnabled)
{
    listSlots.fill(-1);
}

Behaviour::~Behaviour()
{
    if (BehaviourPasses::Running())
        BehaviourPasses::OfThread().NoteDestroyed(this);
    ReleaseScript();
    scriptEnvironment.reset();
}

std::shared_ptr<Lua::Environment> Behaviour::GetEnvironment()
{
    return scriptEnvironment;
}

void Behaviour::Dispose()
{
    ReleaseScript();
    Object::Dispose();
}

uint32_t Behaviour::ScriptEnvironmentMemory() const
{
    return scriptEnvironment ? 16 * uint32_t(scriptEnvironment->TrackedCount() + 11) : 0;
}

void Behaviour::SetScriptEnvironment(std::shared_ptr<ObjectEnvironment> environment)
{
    scriptEnvironment = std::move(environment);
    if (GetRegistry())
        GetRegistry()->RefreshUserData(this);
    // Methods assigned before the script was bound wait unfiled until now.
    if (enabled)
        FileAll(true);
}

void Behaviour::CreateScriptEnvironment(Lua::VM& vm)
{
    auto environment = std::make_shared<ObjectEnvironment>(&vm);
    SetScriptEnvironment(environment);
    environment->SetOwner(shared_from_this());
}

void Behaviour::FileAll(bool listed)
{
    Game* game = Game::TryOf(scriptEnvironment.get());
    if (game == nullptr)
        return;
    for (int32_t index = 0; index < kSpecialMethodCount; ++index)
        if (functionRefs[size_t(index)] != 0)
            game->SetBehaviourListed(*this, SpecialMethod(index), listed);
}

void Behaviour::CallSpecialMethod(lua_State* L, SpecialMethod index, int nargs)
{
    if (!scriptEnvironment || index < 0 || index >= kSpecialMethodCount)
    {
        lua_pop(L, nargs);
        return;
    }
    // The call may dispose or release this behaviour; it stays alive until the end.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    CallSpecialMethodKept(L, index, nargs);
}

int32_t Behaviour::BeginSpecialMethod(SpecialMethod index)
{
    bool wasEnabled = enabled;
    switch (index)
    {
    case SpecialMethodOnEnable:
        enabled = true;
        if (Game* game = Game::TryOf(scriptEnvironment.get()))
            game->SetBehaviourListed(*this, SpecialMethodStart, true);
        break;
    case SpecialMethodOnDisable:
        enabled = false;
        break;
    case SpecialMethodAwake:
        if (std::exchange(awakeCalled, true))
            return 0;
        break;
    case SpecialMethodStart:
        if (std::exchange(startCalled, true))
            return 0;
        break;
    default:
        break;
    }
    if (enabled != wasEnabled)
        FileAll(enabled);
    return functionRefs[size_t(index)];
}

void Behaviour::CallSpecialMethodKept(lua_State* L, SpecialMethod index, int nargs)
{
    int32_t functionRef = scriptEnvironment ? BeginSpecialMethod(index) : 0;
    if (functionRef == 0)
    {
        lua_pop(L, nargs);
        return;
    }
    CallOnScriptThread(L, functionRef, nargs);
}

void Behaviour::CallSpecialMethodInBatch(Lua::CallBatch& batch, SpecialMethod index)
{
    if (!scriptEnvironment)
        return;
    // A frame's own methods (Update and the like) take no step on the flags.
    int32_t functionRef = StepsFlags(index) ? BeginSpecialMethod(index) : functionRefs[size_t(index)];
    if (functionRef == 0)
        return;
    lua_State* T = batch.Begin(*scriptEnvironment);
    if (T == nullptr)
        return;
    Lua::PushRef(T, functionRef);
    Push(T, false);
    batch.Call(1);
}

void Behaviour::CallOnScriptThread(lua_State* L, int32_t functionRef, int nargs)
{
    // The call may release the script, even destroy its environment: the scope keeps
    // what it needs to end, and nothing after the call reads the environment.
    Lua::Environment::Scope scope(*scriptEnvironment);
    lua_State* T = scope.Thread();
    if (T == nullptr)
    {
        lua_checkstack(L, 1);
        Push(L, false);
        lua_pop(L, nargs + 1);
        return;
    }
    // The function and self go straight onto the thread the call runs on; only the
    // arguments move over from L.
    Lua::ReserveStack(T, nargs + 2 + LUA_MINSTACK);
    if (L == T)
    {
        lua_getref(T, functionRef);
        lua_insert(T, -nargs - 1);
        Push(T, false);
        lua_insert(T, -nargs - 1);
    }
    else
    {
        lua_getref(T, functionRef);
        Push(T, false);
        if (nargs > 0)
            lua_xmove(L, T, nargs);
    }
    scope.Call(nargs + 1, 0);
}

void Behaviour::UnfileAll()
{
    for (int32_t index = 0; index < kSpecialMethodCount; ++index)
        if (IsFiled(SpecialMethod(index)))
            filedLists[size_t(index)].Remove(*this, SpecialMethod(index));
}

void Behaviour::ReleaseScript()
{
    // Functions may have been assigned while there was no environment; they were made in
    // the VM the behaviour was created in.
    const std::shared_ptr<Lua::Environment>& creation = GetCreationEnvironment();
    Lua::VM* vm = scriptEnvironment ? scriptEnvironment->GetVM() : creation ? creation->GetVM() : nullptr;
    UnfileAll();
    for (size_t index = 0; index < size_t(kSpecialMethodCount); ++index)
        if (functionRefs[index] != 0)
        {
            if (vm != nullptr)
                vm->Unref(functionRefs[index]);
            functionRefs[index] = 0;
        }
    if (!scriptEnvironment)
        return;
    std::shared_ptr<ObjectEnvironment> environment = std::move(scriptEnvironment);
    scriptEnvironment.reset();
    environment->Release();
    // A userdata that outlives the environment must not point at it.
    if (GetRegistry())
        GetRegistry()->RefreshUserData(this);
}

int Behaviour::SetSpecialMethod(lua_State* L, SpecialMethod index)
{
    std::shared_ptr<Behaviour> behaviour = CheckLuaBehaviour(L, 1);
    if (!lua_isnil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    int32_t& slot = behaviour->functionRefs[size_t(index)];
    if (slot != 0)
    {
        Lua::VM::FromState(L).Unref(slot);
        slot = 0;
    }
    if (lua_isnil(L, 2))
    {
        if (behaviour->IsFiled(index))
            behaviour->filedLists[size_t(index)].Remove(*behaviour, index);
        return 0;
    }
    slot = lua_ref(L, 2);
    // Only a behaviour with a script environment is filed: nothing would unfile one
    // without it when it dies, and it has nothing to run the method in.
    if (Game* game = Game::TryOf(behaviour->scriptEnvironment.get()))
        game->SetBehaviourListed(*behaviour, index, behaviour->enabled);
    return 0;
}

int Behaviour::PushSpecialMethod(lua_State* L, SpecialMethod index)
{
    std::shared_ptr<Behaviour> behaviour = CheckLuaBehaviour(L, 1);
    int32_t ref = behaviour->functionRefs[size_t(index)];
    if (ref != 0)
        lua_getref(L, ref);
    else
        lua_pushnil(L);
    return 1;
}

namespace {

enum class Side
{
    Any,
    Client,
    Server,
};

// A prefixed property is honoured only on its own side; elsewhere it reads as nil and
// ignores writes without looking at its arguments.
bool OnOtherSide(lua_State* L, Side side)
{
    if (side == Side::Any)
        return false;
    Game* game = Game::TryOf(L);
    bool server = game != nullptr && game->IsServer();
    return side == Side::Server ? !server : server;
}

template <SpecialMethod Index, Side S> int Getter(lua_State* L)
{
    if (OnOtherSide(L, S))
    {
        lua_pushnil(L);
        return 1;
    }
    return Behaviour::PushSpecialMethod(L, Index);
}

template <SpecialMethod Index, Side S> int Setter(lua_State* L)
{
    if (OnOtherSide(L, S))
        return 0;
    return Behaviour::SetSpecialMethod(L, Index);
}

int GetGameObject(lua_State* L)
{
    CheckLuaBehaviour(L, 1)->PushGameObject(L);
    return 1;
}

int GetTransform(lua_State* L)
{
    CheckLuaBehaviour(L, 1)->PushTransform(L);
    return 1;
}

#define QV_SPECIAL_METHOD_MEMBERS(member, name, index)                                                               \
    {name, member<index, Side::Any>}, {"Client" name, member<index, Side::Client>},                                 \
        {"Server" name, member<index, Side::Server>}

#define QV_SPECIAL_METHOD_LIST(member)                                                                               \
    QV_SPECIAL_METHOD_MEMBERS(member, "Awake", SpecialMethodAwake),                                                  \
        QV_SPECIAL_METHOD_MEMBERS(member, "OnEnable", SpecialMethodOnEnable),                                        \
        QV_SPECIAL_METHOD_MEMBERS(member, "Start", SpecialMethodStart),                                              \
        QV_SPECIAL_METHOD_MEMBERS(member, "Update", SpecialMethodUpdate),                                            \
        QV_SPECIAL_METHOD_MEMBERS(member, "LateUpdate", SpecialMethodLateUpdate),                                    \
        QV_SPECIAL_METHOD_MEMBERS(member, "FixedUpdate", SpecialMethodFixedUpdate),                                  \
        QV_SPECIAL_METHOD_MEMBERS(member, "OnDisable", SpecialMethodOnDisable),                                      \
        QV_SPECIAL_METHOD_MEMBERS(member, "OnDestroy", SpecialMethodOnDestroy)

const TypeMember behaviourGetters[] = {
    QV_SPECIAL_METHOD_LIST(Getter),
    {"gameObject", GetGameObject},
    {"transform", GetTransform},
    {nullptr, nullptr},
};

const TypeMember behaviourSetters[] = {
    QV_SPECIAL_METHOD_LIST(Setter),
    {nullptr, nullptr},
};

#undef QV_SPECIAL_METHOD_LIST
#undef QV_SPECIAL_METHOD_MEMBERS

} // namespace

void Behaviour::Register(lua_State* L, TypeCode base)
{
    TypeDescriptor descriptor{};
    descriptor.name = Behaviour::typeName.name.c_str();
    descriptor.baseCode = base;
    descriptor.getters = behaviourGetters;
    descriptor.setters = behaviourSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

std::shared_ptr<Behaviour> CheckLuaBehaviour(lua_State* L, int index)
{
    return CheckObjectOf<Behaviour>(L, index);
}

std::shared_ptr<ObjectEnvironment> GetCurrentObjectEnvironment(lua_State* L)
{
    Lua::Environment& environment = Lua::Environment::Current(L);
    if (environment.code != ObjectEnvironment::typeName.code)
        luaL_error(L, kExpectedEnvironmentGot, ObjectEnvironment::typeName.name.c_str(), environment.name.c_str());
    return std::static_pointer_cast<ObjectEnvironment>(environment.shared_from_this());
}

std::shared_ptr<Behaviour> GetCurrentBehaviour(lua_State* L)
{
    std::shared_ptr<Object> owner = GetCurrentObjectEnvironment(L)->GetOwner();
    if (!owner || owner->GetType() == nullptr)
        luaL_error(L, Lua::kExpectedGotNil, Behaviour::typeName.name.c_str());
    if (!Type::IsA(owner->GetType(), Behaviour::typeName))
        luaL_error(L, kExpectedObjectGot, Behaviour::typeName.name.c_str(), owner->GetType()->name.c_str());
    std::shared_ptr<Behaviour> behaviour = std::dynamic_pointer_cast<Behaviour>(owner);
    if (!behaviour)
        RaiseNotOfClass(L, Behaviour::typeName, *owner);
    return behaviour;
}

int32_t GetOwnerSceneId(const std::shared_ptr<Object>& object)
{
    if (!object)
        return -1;
    std::shared_ptr<ObjectEnvironment> environment = GetObjectEnvironment(object);
    std::shared_ptr<Object> owner = environment ? environment->GetOwner() : nullptr;
    std::shared_ptr<Behaviour> behaviour = ObjectAs<Behaviour>(owner);
    return behaviour ? behaviour->GetSceneId() : -1;
}

} // namespace Quorvale
