// Remote functions: creation under a script owner, the handlers, the two kinds of call
// and the script type RemoteFunction.
#include "game/network/RemoteFunction.h"

#include "game/core/ClientSide.h"
#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/ObjectRegistry.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "game/core/ServerSide.h"
#include "game/network/Player.h"
#include "game/streams/LuaSerializer.h"
#include "schema/Wire.h"
#include "schema/WireBuilder.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

#include <vector>

namespace Quorvale {

// The script type name: Register hands its text to the VM, and every instance passes it to Object
// as its type.
const TypeName RemoteFunction::typeName("RemoteFunction");

namespace {

std::shared_ptr<Lua::Environment> EnvironmentOf(const std::shared_ptr<Object>& owner)
{
    // A null owner gives a null environment, and that is what the Object base then receives.
    return owner ? owner->GetEnvironment() : nullptr;
}

// The arguments of one call: the values [first, first + count), less a trailing
// function, which is the reply's callback.
struct CallArguments
{
    int first;
    int count;
    bool hasCallback;
};

CallArguments SplitCallback(lua_State* L, int first, int count)
{
    // With no values nothing is looked up and the index is returned as given, so an empty call
    // never has a callback.
    if (count <= 0)
        return {first, 0, false};
    // Made absolute so the index stays valid once Serialize or lua_ref push values. For example,
    // three values (a, b, fn) at -3 on a stack of 6 become first 4; the last value sits at 4 + 3 -
    // 1 = 6, is a function, and the result is {4, 2, true}.
    first = lua_absindex(L, first);
    bool hasCallback = lua_isfunction(L, first + count - 1);
    return {first, hasCallback ? count - 1 : count, hasCallback};
}

int32_t ReferenceCallback(lua_State* L, const CallArguments& arguments)
{
    // Once count has been shortened, first + count is the index of the trailing function itself; 0
    // stands for no callback, the same "none" the handler slots use.
    return arguments.hasCallback ? lua_ref(L, arguments.first + arguments.count) : 0;
}

std::unique_ptr<Message> BuildRemoteInvoke(uint32_t requestId, uint32_t networkId, const std::vector<uint8_t>& args)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> argsOffset;
    // With no values the offset stays null, so the message carries no args vector at all rather
    // than an empty one.
    if (!args.empty())
        argsOffset = builder.CreateVector(args);
    auto member = Wire::CreateRemoteInvoke(builder, requestId, networkId, argsOffset);
    return GameMessage(FinishGameMessageBytes(builder, member));
}

} // namespace

// A null name becomes the empty string, both for the child network id and for the stored name.
RemoteFunction::RemoteFunction(const std::shared_ptr<Object>& owner, const char* functionName, void* hostObject)
    : Object(EnvironmentOf(owner), typeName, hostObject,
             ChildNetworkId(owner, functionName != nullptr ? functionName : ""))
    , name(functionName != nullptr ? functionName : "")
{
}

RemoteFunction::~RemoteFunction()
{
    // Untracks the function and releases both handler references even when Dispose was never
    // called.
    ReleaseHandlers();
}

void RemoteFunction::Dispose()
{
    // Untracking may drop the last owner while this runs.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // Tracking and handlers go before the base disposal. ReleaseHandlers can safely run again in
    // the destructor, because ReplaceReference unreferences nothing for a slot that is already 0.
    ReleaseHandlers();
    Object::Dispose();
}

std::shared_ptr<RemoteFunction> RemoteFunction::Create(const std::shared_ptr<Object>& owner, const char* name,
                                                       void* hostObject)
{
    // Built through make_shared so that shared_from_this works later in Dispose, CallHandler and
    // both Invoke calls, then tracked in its environment.
    auto function = std::make_shared<RemoteFunction>(owner, name, hostObject);
    ObjectEnvironment::TrackObject(function.get());
    return function;
}

int RemoteFunction::CallHandler(lua_State* L, int32_t functionRef, int nargs)
{
    std::shared_ptr<Lua::Environment> environment = GetEnvironment();
    // A missing handler (ref 0) or environment still leaves the stack balanced: the nargs
    // arguments are popped and no results are reported.
    if (functionRef == 0 || !environment)
    {
        lua_pop(L, nargs);
        return 0;
    }
    // The handler may dispose this remote function while it runs.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // LUA_MULTRET keeps every result the handler returns; their count comes back from CallRef.
    return environment->CallRef(L, functionRef, nargs, LUA_MULTRET);
}

void RemoteFunction::ReleaseHandlers()
{
    ObjectEnvironment::UntrackObject(this);
    SetOnInvokeClient(0);
    SetOnInvokeServer(0);
}

namespace {

void ReplaceReference(const std::shared_ptr<Lua::Environment>& environment, int32_t& slot, int32_t functionRef)
{
    // The old reference goes back to the VM only when the slot holds one and there is a VM; the
    // slot then takes the new value either way.
    if (slot != 0 && environment && environment->GetVM() != nullptr)
        environment->GetVM()->Unref(slot);
    slot = functionRef;
}

} // namespace

void RemoteFunction::SetOnInvokeClient(int32_t functionRef)
{
    // Handler references are released in the environment the function was created in.
    ReplaceReference(GetCreationEnvironment(), onInvokeClient, functionRef);
}

void RemoteFunction::SetOnInvokeServer(int32_t functionRef)
{
    ReplaceReference(GetCreationEnvironment(), onInvokeServer, functionRef);
}

// Both calls check everything and serialise before a callback reference is taken, so a
// call that raises leaves nothing behind.
void RemoteFunction::InvokeClient(lua_State* L, const Player& player, int firstIndex, int count)
{
    // luaL_error does not return, so an unnetworked function raises before any argument is read.
    if (GetNetworkId() == 0)
        luaL_error(L, "%s", kInvokeClientNeedsNetworkId);
    CallArguments arguments = SplitCallback(L, firstIndex, count);
    ServerSide& side = CheckServerSide(L);
    std::vector<uint8_t> bytes;
    LuaSerializer::Serialize(bytes, L, arguments.first, arguments.count);
    // A player that has left can never answer: a call to it (from a script that still
    // holds it) is neither sent nor kept, and its callback never runs. The call belongs to
    // that connection, so a later one under the same id does not get it either.
    if (player.IsDisconnected())
        return;
    uint32_t playerId = player.GetId();
    Game& game = Game::Of(L);
    // Taken only after the disconnect check, so a call that is dropped holds no registry
    // reference.
    int32_t callbackRef = ReferenceCallback(L, arguments);
    // Only the player called may answer this request.
    uint32_t requestId = game.Pending().Add(shared_from_this(), callbackRef, PendingKind::RemoteCall, playerId);
    side.SendToPlayer(BuildRemoteInvoke(requestId, GetNetworkId(), bytes), playerId);
}

void RemoteFunction::InvokeServer(lua_State* L, int firstIndex, int count)
{
    if (GetNetworkId() == 0)
        luaL_error(L, "%s", kInvokeServerNeedsNetworkId);
    CallArguments arguments = SplitCallback(L, firstIndex, count);
    ClientSide& side = CheckClientSide(L);
    std::vector<uint8_t> bytes;
    LuaSerializer::Serialize(bytes, L, arguments.first, arguments.count);
    int32_t callbackRef = ReferenceCallback(L, arguments);
    // Unlike InvokeClient, no player id is recorded with the request.
    uint32_t requestId = Game::Of(L).Pending().Add(shared_from_this(), callbackRef, PendingKind::RemoteCall);
    std::unique_ptr<Message> message = BuildRemoteInvoke(requestId, GetNetworkId(), bytes);
    side.SendToHost(L, *message);
}

std::shared_ptr<RemoteFunction> CheckRemoteFunction(lua_State* L, int index)
{
    return CheckObjectOf<RemoteFunction>(L, index);
}

namespace {

int New(lua_State* L)
{
    // The name must be a string; the owner comes from ResolveScriptOwner, not from an argument.
    const char* name = luaL_checkstring(L, 1);
    std::shared_ptr<Object> owner = ResolveScriptOwner(L);
    RemoteFunction::Create(owner, name, nullptr)->Push(L, true);
    return 1;
}

int GetName(lua_State* L)
{
    const std::string& name = CheckRemoteFunction(L, 1)->GetName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int PushHandler(lua_State* L, int32_t functionRef)
{
    // A 0 slot reads as nil, so a script sees nil for a function without that handler.
    if (functionRef != 0)
        lua_getref(L, functionRef);
    else
        lua_pushnil(L);
    return 1;
}

// nil or a function; anything else raises before the old handler is touched.
int32_t CheckHandlerArgument(lua_State* L)
{
    // nil clears the handler: 0 makes the object release its current reference and keep none.
    if (lua_isnil(L, 2))
        return 0;
    luaL_checktype(L, 2, LUA_TFUNCTION);
    return lua_ref(L, 2);
}

int GetOnInvokeClient(lua_State* L)
{
    return PushHandler(L, CheckRemoteFunction(L, 1)->GetOnInvokeClient());
}

int GetOnInvokeServer(lua_State* L)
{
    return PushHandler(L, CheckRemoteFunction(L, 1)->GetOnInvokeServer());
}

int SetOnInvokeClient(lua_State* L)
{
    // The object is checked before the handler argument, so a bad self raises before any reference
    // exists.
    std::shared_ptr<RemoteFunction> function = CheckRemoteFunction(L, 1);
    function->SetOnInvokeClient(CheckHandlerArgument(L));
    return 0;
}

int SetOnInvokeServer(lua_State* L)
{
    std::shared_ptr<RemoteFunction> function = CheckRemoteFunction(L, 1);
    function->SetOnInvokeServer(CheckHandlerArgument(L));
    return 0;
}

int InvokeClient(lua_State* L)
{
    std::shared_ptr<RemoteFunction> function = CheckRemoteFunction(L, 1);
    std::shared_ptr<Player> player = CheckPlayer(L, 2);
    // Values start after self and the player. For example, f:InvokeClient(p, 1, 2, cb) has top 5,
    // giving first 3 and count 3, which SplitCallback reduces to two values plus the callback cb.
    function->InvokeClient(L, *player, 3, lua_gettop(L) - 2);
    return 0;
}

int InvokeServer(lua_State* L)
{
    std::shared_ptr<RemoteFunction> function = CheckRemoteFunction(L, 1);
    // f:InvokeServer(x, cb) has top 3, so first is 2 and count is 2: x is sent and cb waits for
    // the reply.
    function->InvokeServer(L, 2, lua_gettop(L) - 1);
    return 0;
}

// Each member table ends with a null pair as its terminator.
const TypeMember remoteFunctionStatics[] = {
    {"new", New},
    {nullptr, nullptr},
};

const TypeMember remoteFunctionMethods[] = {
    {"InvokeClient", InvokeClient},
    {"InvokeServer", InvokeServer},
    {nullptr, nullptr},
};

const TypeMember remoteFunctionGetters[] = {
    {"name", GetName},
    {"OnInvokeClient", GetOnInvokeClient},
    {"OnInvokeServer", GetOnInvokeServer},
    {nullptr, nullptr},
};

const TypeMember remoteFunctionSetters[] = {
    {"OnInvokeClient", SetOnInvokeClient},
    {"OnInvokeServer", SetOnInvokeServer},
    {nullptr, nullptr},
};

} // namespace

void RemoteFunction::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = RemoteFunction::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = remoteFunctionStatics;
    descriptor.methods = remoteFunctionMethods;
    descriptor.getters = remoteFunctionGetters;
    descriptor.setters = remoteFunctionSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

std::shared_ptr<RemoteFunction> ObjectRegistry::FindRemoteFunction(uint32_t networkId) const
{
    return FindTyped<RemoteFunction>(networkId);
}

} // namespace Quorvale
