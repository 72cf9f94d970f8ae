// The game instance: construction and teardown, finding the game of a state, remote
// results, the frame passes, the message queues and literal reading. Its players and the
// script type Game are in game/network/GameRoster.cpp.
#include "game/core/Game.h"

#include "game/core/Object.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ObjectRef.h"
#include "game/math/Mathf.h"
#include "game/streams/LuaSerializer.h"
#include "game/streams/ValueStreamContext.h"
#include "schema/Wire.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/HeapSnapshot.h"
#include "script/Literal.h"
#include "script/LiteralEvaluator.h"
#include "script/SourceStack.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>
#include <luacode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Quorvale {

const TypeName Game::typeName("Game");

namespace {

int Defer(lua_State* L)
{
    if (lua_gettop(L) < 1 || !lua_isfunction(L, 1))
        return 0;
    Game* game = Game::TryOf(L);
    // A call whose environment was released meanwhile defers nothing: it would be dropped.
    Lua::Environment* environment = Lua::Environment::FromThread(L);
    if (game == nullptr || environment == nullptr || environment->IsReleased())
        return 0;
    lua_pushvalue(L, 1);
    game->Defer(environment->shared_from_this(), lua_ref(L, -1));
    lua_pop(L, 1);
    return 0;
}

const luaL_Reg gameGlobals[] = {
    {"defer", Defer},
    {nullptr, nullptr},
};

// The default step of the math types' SmoothDamps: the frame's delta time.
float FrameStep(lua_State* L)
{
    Game* game = Game::TryOf(L);
    return game != nullptr ? float(game->Time().deltaTime) : 0.0f;
}

// What the heap snapshot counts for a userdata of ours: the game's own memory for the
// Game value, the handle and the object's memory for an object userdata.
uint64_t HeldSize(lua_State* L, const Type* type)
{
    Game* game = Game::TryOf(L);
    if (game != nullptr && Type::IsA(type, Game::typeName))
        return game->GetMemoryUsage();
    ObjectRef* objectRef = ObjectRegistry::ToObjectRef(L, -1);
    if (objectRef != nullptr && objectRef->object)
        return kHeldObjectSize + objectRef->object->GetMemoryUsage();
    return kHeldObjectSize;
}

} // namespace

class GameValueStreamContext final : public ValueStreamContext
{
public:
    explicit GameValueStreamContext(Game& owner)
        : game(owner)
    {
    }

    bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch) override
    {
        return game.IsApiVersionAtLeast(major, minor, patch);
    }

    uint32_t GetNetworkId(lua_State* L, int32_t index, TypedUserData*) override
    {
        ObjectRef* ref = ObjectRegistry::ToObjectRef(L, index);
        return ref != nullptr && ref->object ? ref->object->GetNetworkId() : 0;
    }

    void PushNetworkObject(lua_State* L, uint32_t networkId) override
    {
        if (game.GetRegistry())
            game.GetRegistry()->PushNetworkObject(L, networkId);
        else
            lua_pushnil(L);
    }

    bool LoadLiteral(lua_State* L, const std::string& chunkName, const std::string& text) override
    {
        // The stream reports its refusals itself, once per message.
        return game.LoadLiteral(L, chunkName, text, false);
    }

private:
    Game& game; // the game owns this context
};

Game::Game() = default;

Game::Game(lua_State* L, ObjectReleasedCallback callback)
{
    Initialise(&Lua::VM::FromState(L), true, callback);
}

Game::~Game()
{
    Teardown();
}

Game& Game::Of(lua_State* L)
{
    Game* game = TryOf(L);
    if (game == nullptr)
        luaL_error(L, "%s", Lua::kMissingEnvironment);
    return *game;
}

Game* Game::TryOf(lua_State* L)
{
    Lua::VM* owner = Lua::VM::TryFromState(L);
    // Only Initialise fills the slot, and always with the game itself.
    return owner != nullptr ? static_cast<Game*>(owner->HostData()) : nullptr;
}

Game* Game::TryOf(const Lua::Environment* environment)
{
    if (environment == nullptr || environment->GetVM() == nullptr)
        return nullptr;
    return TryOf(environment->GetVM()->State());
}

void Game::Initialise(Lua::VM* gameVm, bool ownsGameVm, ObjectReleasedCallback callback)
{
    // The most the set-up below has on the stack at once (the registry's weak table, its
    // metatable and a key). A host's state may come full: it is refused before it changes.
    constexpr int kSetUpStackRoom = 3;
    if (!lua_checkstack(gameVm->State(), kSetUpStackRoom))
        throw std::runtime_error(kNoStackRoom);
    vm = gameVm;
    ownsVm = ownsGameVm;
    vm->SetHostData(this);
    vm->SetHeldSizeHook(HeldSize);
    Mathf::SetFrameStepSource(FrameStep);
    lua_State* L = vm->State();
    for (const luaL_Reg* global = gameGlobals; global->name != nullptr; ++global)
    {
        lua_pushcfunction(L, global->func, global->name);
        Lua::NativeSetGlobal(L, global->name);
    }
    registry = std::make_shared<ObjectRegistry>(vm, callback);
    valueStreamContext = std::make_unique<GameValueStreamContext>(*this);
    ValueStreamContext::Attach(L, valueStreamContext.get());
}

void Game::Teardown()
{
    // Everything that still refers to the VM lets go of it while the VM lives, so objects
    // the host keeps after this never touch freed memory. Teardown needs no memory (a
    // destructor runs it, as memory runs out too): the objects are taken from the
    // registry's own list one at a time, each held while it is disposed, and one that
    // another's disposal destroys leaves the list as it goes.
    if (registry)
        registry->Teardown();
    if (self)
    {
        self->Dispose();
        self.reset();
    }
    while (Object* next = registry ? registry->AnyObject() : nullptr)
    {
        std::shared_ptr<Object> held = next->weak_from_this().lock();
        registry->Unregister(next);
        if (held)
            held->Dispose();
    }

    for (int32_t index = 0; index < kSpecialMethodCount; ++index)
        behaviourLists[size_t(index)].Clear(SpecialMethod(index));
    while (firstTicker != nullptr)
        RemoveTicker(*firstTicker);

    if (vm != nullptr)
        for (const DeferredCall& call : deferred)
            vm->Unref(call.functionRef);
    deferred.clear();
    pending.Clear(vm);
    if (literalEnvironment)
        literalEnvironment->Release();
    literalEnvironment.reset();
    literalThread = nullptr;
    registry.reset();
    info.reset();
    // The profiler lets go of the state it samples before that state closes.
    profiler.Stop();

    if (vm != nullptr)
    {
        ValueStreamContext::Attach(vm->State(), nullptr);
        vm->SetHostData(nullptr);
        if (ownsVm)
            delete vm;
        vm = nullptr;
    }
}

// Virtual operations

void Game::ReleaseSelf() {}

void Game::Send(std::unique_ptr<Message> message)
{
    if (message)
        outgoing.push_back(std::move(message));
}

void Game::Update(float dt)
{
    timeBlock.deltaTime = dt;
    ProcessReleasedObjects();
    profiler.CheckTimeout();
    profiler.BeginFrame();
    RunDeferred();
    RunTickers(MainState(), dt);
    HandleIncoming();
    RunSpecialMethod(SpecialMethodStart, true);
    RunSpecialMethod(SpecialMethodUpdate, false);
    profiler.EndFrame();
}

void Game::RegisterOverrideTypes() {}

std::shared_ptr<Object> Game::CreateObject(std::shared_ptr<Lua::Environment> environment, Type* type,
                                           void* hostObject, uint32_t networkId)
{
    return std::make_shared<Object>(std::move(environment), type, hostObject, networkId);
}

bool Game::IsApiVersionAtLeast(int32_t, int32_t, int32_t)
{
    return true;
}

uint32_t Game::GetMemoryUsage()
{
    uint32_t total = 1184;
    total += uint32_t(4 * deferred.size() + 36 * players.size() + 32 * pending.Count() + 112 * size_t(tickerCount));
    if (vm != nullptr)
    {
        total += 264;
        for (Type* type : vm->GetTypes())
            total += uint32_t(type->name.size() + 97);
    }
    auto addQueue = [&total](const auto& queue) {
        for (const auto& message : queue)
        {
            total += uint32_t(40 + message->bytes.size());
            if (message->recipients)
                total += uint32_t(sizeof(ConnectionHandle) * message->recipients->size());
        }
    };
    addQueue(outgoing);
    addQueue(incoming);
    if (registry)
        total += registry->GetMemoryUsage();
    return total;
}

void Game::HandleMessage(Message*) {}

bool Game::FinishOutgoing(Message&)
{
    return true;
}

// Remote results

void Game::HandleRemoteResult(lua_State* L, uint32_t responderId, const Wire::RemoteResult* result)
{
    if (result == nullptr || vm == nullptr || !pending.AcceptsRemoteResult(result->request_id(), responderId))
        return;
    // A result that cannot be decoded is logged and dropped, and that ends the failure;
    // the call stays pending.
    int32_t count = 0;
    if (const flatbuffers::Vector<uint8_t>* bytes = result->results())
    {
        auto decode = [&](lua_State* S) { count = LuaSerializer::Deserialize(S, bytes->data(), bytes->size()); };
        if (vm->Protected(L, 0, LUA_MULTRET, decode) != LUA_OK)
        {
            vm->TakeLastStatus();
            return;
        }
    }
    HandleRemoteResult(L, responderId, result->request_id(), count);
}

void Game::HandleRemoteResult(lua_State* L, uint32_t responderId, uint32_t requestId, int32_t nargs)
{
    if (!pending.AcceptsRemoteResult(requestId, responderId))
    {
        lua_pop(L, nargs);
        return;
    }
    pending.Resolve(L, requestId, nargs);
}

// Frame passes

void Game::ProcessReleasedObjects()
{
    if (registry)
        registry->ProcessCollected();
}

lua_State* Game::MainState() const
{
    return vm != nullptr ? vm->State() : nullptr;
}

void Game::Defer(const std::shared_ptr<Lua::Environment>& environment, int32_t functionRef)
{
    deferred.push_back(DeferredCall{environment, functionRef});
}

void Game::Defer(int32_t functionRef)
{
    Defer(vm->RootEnvironment(), functionRef);
}

void Game::RunDeferred()
{
    // Functions deferred while these run wait for the next update.
    std::vector<DeferredCall> batch = std::move(deferred);
    deferred.clear();
    lua_State* L = MainState();
    for (const DeferredCall& call : batch)
    {
        // Each runs as the sandbox that deferred it, on a thread lent to that sandbox: the
        // main thread runs no script.
        if (std::shared_ptr<Lua::Environment> environment = call.environment.lock())
            environment->CallRef(L, call.functionRef, 0, 0);
        vm->Unref(call.functionRef);
    }
}

void Game::HandleIncoming()
{
    // Messages queued while these are handled wait for the next update.
    std::vector<std::unique_ptr<Message>> batch = std::move(incoming);
    incoming.clear();
    // Each message is handled under its own protected call: one whose handler raises is
    // logged and dropped, and the rest of the batch and the frame's passes still run. The
    // failure ends here, so no script of those passes is unwound by it.
    lua_State* L = MainState();
    for (auto& message : batch)
    {
        if (L != nullptr)
        {
            vm->Protected(L, 0, 0, [&](lua_State*) { HandleMessage(message.get()); });
            vm->TakeLastStatus();
        }
        else
        {
            HandleMessage(message.get());
        }
        message.reset();
    }
}

void Game::FixedUpdate(float dt)
{
    timeBlock.fixedDeltaTime = dt;
    ProcessReleasedObjects();
    RunSpecialMethod(SpecialMethodFixedUpdate, false);
}

void Game::LateUpdate()
{
    ProcessReleasedObjects();
    RunSpecialMethod(SpecialMethodLateUpdate, false);
}

namespace {

// A pass over many behaviours waits on memory far more than it computes: each behaviour
// brings its own object and environment. The loops below ask for those a few
// behaviours ahead, so the waits overlap instead of following one another. Prefetches
// are hints: an address that turns out unused costs nothing.
constexpr size_t kPrefetchObjectsAhead = 8;
constexpr size_t kPrefetchEnvironmentsAhead = 4;

inline void PrefetchLines(const void* address, int lines)
{
    const char* bytes = static_cast<const char*>(address);
    for (int line = 0; line < lines; ++line)
        __builtin_prefetch(bytes + 64 * line);
}

// An object made with make_shared has its use counts just in front of it; the address
// is computed as a number, since it lies outside the object.
inline void PrefetchShared(const void* object, int lines)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(object) - 16));
    PrefetchLines(object, lines);
}

} // namespace

void Game::RunSpecialMethod(SpecialMethod index, bool once)
{
    BehaviourList& list = behaviourLists[size_t(index)];
    BehaviourPasses& passes = BehaviourPasses::OfThread();
    struct Pass
    {
        BehaviourPasses& passes;
        size_t first;
        ~Pass() { passes.Pop(first); }
    } pass{passes, passes.Push(list)};
    if (once)
        list.Clear(index);

    Lua::CallBatch batch(*vm);
    // By index: a nested pass pushes above this one's entries and takes them off again.
    size_t end = passes.End();
    for (size_t i = pass.first; i < end; ++i)
    {
        if (i + kPrefetchObjectsAhead < end)
            if (Behaviour* ahead = passes.At(i + kPrefetchObjectsAhead))
                PrefetchLines(ahead, 3);
        if (i + kPrefetchEnvironmentsAhead < end)
            if (Behaviour* ahead = passes.At(i + kPrefetchEnvironmentsAhead))
                if (ObjectEnvironment* environment = ahead->scriptEnvironment.get())
                    PrefetchShared(environment, 2);
        if (Behaviour* behaviour = passes.At(i))
            behaviour->CallSpecialMethodInBatch(batch, index);
    }
}

void Game::SetBehaviourListed(const std::shared_ptr<Behaviour>& behaviour, SpecialMethod index, bool listed)
{
    if (behaviour)
        SetBehaviourListed(*behaviour, index, listed);
}

void Game::SetBehaviourListed(Behaviour& behaviour, SpecialMethod index, bool listed)
{
    // A behaviour without a script environment has nothing to run, and is unfiled when it
    // loses its environment, so it is never filed without one.
    if (listed && !behaviour.GetScriptEnvironment())
        return;
    if (listed && !behaviour.IsFiled(index))
    {
        behaviour.filedLists = behaviourLists.data();
        behaviourLists[size_t(index)].Append(behaviour, index);
    }
    else if (!listed && behaviour.IsFiled(index))
    {
        behaviour.filedLists[size_t(index)].Remove(behaviour, index);
    }
}

void Game::AddTicker(Ticker& ticker)
{
    if (ticker.filed)
        return;
    ticker.prev = lastTicker;
    ticker.next = nullptr;
    if (lastTicker != nullptr)
        lastTicker->next = &ticker;
    else
        firstTicker = &ticker;
    lastTicker = &ticker;
    ticker.filed = true;
    ++tickerCount;
}

void Game::RemoveTicker(Ticker& ticker)
{
    if (!ticker.filed)
        return;
    if (ticker.prev != nullptr)
        ticker.prev->next = ticker.next;
    else
        firstTicker = ticker.next;
    if (ticker.next != nullptr)
        ticker.next->prev = ticker.prev;
    else
        lastTicker = ticker.prev;
    ticker.next = ticker.prev = nullptr;
    ticker.filed = false;
    --tickerCount;
}

void Game::RunTickers(lua_State* L, float dt)
{
    struct Entry
    {
        std::weak_ptr<Object> owner;
        Ticker* ticker;
    };
    // A local snapshot: tickers started during the pass tick from the next update on.
    std::vector<Entry> snapshot;
    snapshot.reserve(size_t(tickerCount));
    for (Ticker* ticker = firstTicker; ticker != nullptr; ticker = ticker->next)
        snapshot.push_back({ticker->owner, ticker});
    for (Entry& entry : snapshot)
    {
        // A live owner means a live ticker: the entry lives inside its owner.
        std::shared_ptr<Object> owner = entry.owner.lock();
        if (!owner || !entry.ticker->filed)
            continue;
        if (entry.ticker->owner.expired())
        {
            RemoveTicker(*entry.ticker);
            continue;
        }
        if (entry.ticker->function != nullptr)
            entry.ticker->function(L, owner, dt);
    }
}

// Messages

void Game::QueueIncomingMessage(std::unique_ptr<Message> message)
{
    if (message)
        incoming.push_back(std::move(message));
}

int32_t Game::PopMessages(MessageBuffer* out, int32_t max)
{
    for (; takenCount != 0; --takenCount)
        outgoing.pop_front();
    if (out == nullptr)
        return 0;
    int32_t count = 0;
    while (count < max && takenCount < outgoing.size())
    {
        Message& message = *outgoing[takenCount++];
        if (FinishOutgoing(message))
            out[count++] = MessageBuffer{int32_t(message.bytes.size()), message.bytes.data()};
    }
    return count;
}

// Other

void Game::Push(lua_State* L)
{
    if (self)
        self->Push(L, false);
    else
        lua_pushnil(L);
}

flatbuffers::Offset<void> Game::HandleDebugRequest(lua_State* L, const Wire::DebugRequest* request,
                                                  flatbuffers::FlatBufferBuilder& builder)
{
    constexpr uint8_t kHeapSnapshot = 1;
    constexpr uint8_t kProfilerReport = 2;
    uint8_t kind = request != nullptr ? request->kind() : 0;
    if (kind == kProfilerReport)
        return CreateUnionTable(builder, kProfilerReport, profiler.Report(L, builder).Union());
    if (kind == kHeapSnapshot)
        return CreateUnionTable(builder, kHeapSnapshot, WriteHeapSnapshot(builder, L).Union());
    return 0;
}

void Game::CreateLiteralEnvironment()
{
    literalEnvironment = std::make_shared<Lua::Environment>(*vm);
    literalThread = literalEnvironment->Thread();
    lua_State* L = vm->State();
    lua_checkstack(L, 8);
    literalEnvironment->PushTable(L);
    int table = lua_gettop(L);
    std::unordered_set<std::string> constructible;
    for (Type* type : vm->GetTypes())
    {
        if (!Lua::HasToLiteral(L, type))
            continue;
        // The constructor the registration installed, reached through the type record:
        // the global of the type's name is whatever scripts have made it since.
        if (type->PushStaticMethod(L, "new") == 0)
            continue;
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 1);
            continue;
        }
        lua_createtable(L, 0, 1);
        lua_insert(L, -2);
        lua_setfield(L, -2, "new");
        lua_setfield(L, table, type->name.c_str());
        constructible.insert(type->name);
    }
    lua_pushnil(L);
    lua_setfield(L, table, "__import");
    if (lua_getmetatable(L, table))
    {
        lua_pushnil(L);
        lua_setfield(L, -2, "__index");
        lua_pop(L, 1);
    }
    lua_settop(L, table - 1);
    literalEvaluator = std::make_unique<LiteralEvaluator>(std::move(constructible));
}

bool Game::LoadLiteral(lua_State* L, const std::string& chunkName, const std::string& text, bool logRefusal)
{
    if (vm == nullptr)
        return false;
    if (!literalEnvironment)
        CreateLiteralEnvironment();
    // Text from peers and the back end never runs: only a literal is compiled. Text nested
    // deeper than the stack below can parse is refused as text that is no literal is, and
    // logged as such where refusals are (an answer handler that reads a stored value still
    // answers its callers); a value stream counts its unread literals itself.
    LiteralReading reading = literalEvaluator->Read(text);
    if (reading != LiteralReading::Literal)
    {
        if (logRefusal && reading == LiteralReading::TooDeepForTheStack)
            vm->Log(L, Lua::LogLevelError, "%s: %s", chunkName.c_str(), Lua::kCStackOverflow);
        else if (logRefusal)
            vm->Log(L, Lua::LogLevelError, kNotALiteral, chunkName.c_str());
        return false;
    }
    std::string source = "return " + text;
    size_t size = 0;
    char* bytes = Lua::CompileWithinStack(source.data(), source.size(), &size);
    Lua::ByteCode code{bytes, int32_t(size), nullptr};
    int32_t count = vm->Run(literalThread, code, 1, literalEnvironment, chunkName.c_str());
    std::free(bytes);
    if (count < 1)
        return false;
    lua_checkstack(L, 1);
    lua_xmove(literalThread, L, 1);
    return true;
}

// Environments and behaviours of the running code

std::shared_ptr<Lua::Environment> GetCurrentEnvironment(lua_State* L)
{
    return Lua::Environment::Current(L).shared_from_this();
}

namespace {

// Replaces the `self` candidate on top of L with nil unless that behaviour's own sandbox
// table is the table at index. Any script can write `self` into a table it makes its
// function's environment (or into its own sandbox); only the sandbox the behaviour's
// script runs in makes a function that behaviour's. A value that is no behaviour stays,
// for the caller's check to name.
void KeepOnlyOwnSandboxOwner(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    std::shared_ptr<Behaviour> candidate = ObjectAs<Behaviour>(GetObjectArg(L, -1));
    if (!candidate)
        return;
    const std::shared_ptr<ObjectEnvironment>& environment = candidate->GetScriptEnvironment();
    bool own = false;
    if (environment)
    {
        environment->PushTable(L);
        own = lua_rawequal(L, -1, index) != 0;
        lua_pop(L, 1);
    }
    if (!own)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

// Pushes the environment of the function at index and the behaviour it belongs to (nil
// for none; a value that is no behaviour as it stands).
void PushFunctionEnvironmentAndOwner(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    lua_checkstack(L, 3);
    if (!lua_isfunction(L, index))
    {
        lua_pushnil(L);
        lua_pushnil(L);
        return;
    }
    lua_getfenv(L, index);
    if (!lua_istable(L, -1))
    {
        lua_pushnil(L);
        return;
    }
    lua_rawgetfield(L, -1, "self");
    KeepOnlyOwnSandboxOwner(L, -2);
}

} // namespace

std::shared_ptr<Behaviour> GetCallerBehaviour(lua_State* L)
{
    lua_Debug info{};
    lua_checkstack(L, 1);
    if (!lua_getinfo(L, 1, "f", &info))
        luaL_error(L, Lua::kExpectedGotNil, Behaviour::typeName.name.c_str());
    PushFunctionEnvironmentAndOwner(L, -1);
    std::shared_ptr<Behaviour> behaviour = CheckLuaBehaviour(L, -1);
    lua_pop(L, 3);
    return behaviour;
}

std::shared_ptr<Object> ResolveScriptOwner(lua_State* L)
{
    if (Game::Of(L).IsApiVersionAtLeast(1, 53, 0))
        return GetCallerBehaviour(L);
    std::shared_ptr<Object> owner = GetCurrentObjectEnvironment(L)->GetOwner();
    // Creating under a vanished owner would give the object no environment to live in.
    if (!owner || owner->GetType() == nullptr)
        luaL_error(L, "%s", kMissingOwner);
    return owner;
}

std::shared_ptr<Behaviour> GetFunctionOwnerBehaviour(lua_State* L, int32_t functionRef)
{
    if (functionRef == 0)
        return GetCurrentBehaviour(L);
    lua_checkstack(L, 1);
    lua_getref(L, functionRef);
    std::shared_ptr<Behaviour> behaviour = GetFunctionOwnerBehaviourAt(L, -1);
    lua_pop(L, 1);
    return behaviour;
}

std::shared_ptr<Behaviour> GetFunctionOwnerBehaviourAt(lua_State* L, int index)
{
    PushFunctionEnvironmentAndOwner(L, index);
    std::shared_ptr<Behaviour> behaviour = CheckLuaBehaviour(L, -1);
    lua_pop(L, 2);
    return behaviour;
}

} // namespace Quorvale
