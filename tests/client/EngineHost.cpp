// The engine-side client fixture.
#include "tests/client/EngineHost.h"

#include "client/ClientScriptableObject.h"
#include "client/EngineObjects.h"
#include "game/CoreTypes.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectRef.h"
#include "game/math/Color.h"
#include "game/math/Quaternion.h"
#include "game/math/Vector2.h"
#include "game/math/Vector3.h"
#include "tests/support/GameHost.h"
#include "tools/engine/StandInEngine.h"

#include <algorithm>

namespace Quorvale::Test {

std::set<int64_t> EngineHost::goneHostObjects;

namespace {

int IsNil(lua_State* L)
{
    std::shared_ptr<Object> object = CheckObject(L, 1);
    auto hostObject = reinterpret_cast<int64_t>(object->GetHostObject());
    lua_pushboolean(L, EngineHost::goneHostObjects.contains(hostObject));
    return 1;
}

// The client's object and type hooks on the test game.
class EngineTestGame : public TestGame
{
public:
    // A client's version before the host sets one.
    EngineTestGame() { apiVersion = {0, 0, 0}; }

    void RegisterOverrideTypes() override
    {
        lua_State* L = MainState();
        Vector2::Register(L);
        Vector3::Register(L);
        Quaternion::Register(L);
        Color::Register(L);
        Client::ExtendEngineTypes(L, IsNil);
    }

    std::shared_ptr<Object> CreateObject(std::shared_ptr<Lua::Environment> environment, Type* type, void* hostObject,
                                         uint32_t networkId) override
    {
        if (std::shared_ptr<Object> object = Client::CreateEngineObject(environment, type, hostObject, networkId))
            return object;
        return Game::CreateObject(std::move(environment), type, hostObject, networkId);
    }
};

} // namespace

std::shared_ptr<QvByteCode> Compile(const std::string& source)
{
    return std::shared_ptr<QvByteCode>(qv_Lua_Compile(source.c_str()), qv_Lua_FreeByteCode);
}

EngineHost::EngineHost(bool traceback, void (*declare)(lua_State* L))
    : host(traceback)
{
    goneHostObjects.clear();
    auto* client = new EngineTestGame();
    client->Initialise(&Lua::VM::FromState(host.L), false, nullptr);
    game = client;
    lua_State* L = State();
    RegisterGameCoreTypes(L);
    Client::RegisterClientBehaviourType(L);
    Client::RegisterLuaScriptableObjectType(L);
    (declare != nullptr ? declare : Tools::DeclareEngineTypes)(L);
    qv_Game_RegisterOverrideTypes(game);
}

EngineHost::~EngineHost()
{
    qv_Game_Destroy(game);
    for (QvObjectRef* ref : refs)
        qv_Game_DisposeObject(ref);
}

QvObjectRef* EngineHost::CreateBehaviour(int32_t sceneId, bool enabled)
{
    QvObjectRef* ref = qv_GameClient_CreateBehaviour(State(), 0, nullptr, 0, sceneId, enabled);
    refs.push_back(ref);
    return ref;
}

QvObjectRef* EngineHost::CreateScriptableObject(uint32_t id, const char* typeName)
{
    QvObjectRef* ref = qv_GameClient_CreateScriptableObject(State(), qv_Lua_GetTypeCode(typeName), nullptr, id);
    refs.push_back(ref);
    return ref;
}

QvObjectRef* EngineHost::CreateObject(const char* typeName, intptr_t hostObject, uint32_t networkId)
{
    QvObjectRef* ref = qv_Game_CreateObject(State(), qv_Lua_GetTypeCode(typeName),
                                            reinterpret_cast<void*>(hostObject), networkId, 0);
    refs.push_back(ref);
    return ref;
}

void EngineHost::Dispose(QvObjectRef* ref)
{
    std::erase(refs, ref);
    qv_Game_DisposeObject(ref);
}

void EngineHost::RunBehaviour(QvObjectRef* behaviour, const std::string& source, const GlobalRefs& globals)
{
    lua_State* L = State();
    for (const auto& [name, ref] : globals)
    {
        lua_pushstring(L, name.c_str());
        qv_Game_PushObjectRef(L, ref);
    }
    qv_GameClient_RunBehaviour(L, behaviour, Compile(kShow + source).get(), int32_t(globals.size()), 0);
}

void EngineHost::SetProperties(QvObjectRef* object, const std::vector<QvObjectRef*>& values)
{
    for (QvObjectRef* value : values)
        qv_Game_PushObjectRef(State(), value);
    qv_Game_SetObjectProperties(State(), object, int32_t(values.size()));
}

bool EngineHost::Run(const std::string& source)
{
    size_t errors = host.Errors().size();
    host.Run(source);
    return host.Errors().size() == errors;
}

} // namespace Quorvale::Test
