// The engine-side client fixture.
#include "tests/client/EngineHost.h"

#include "tests/support/ScriptHost.h"
#include "tools/engine/StandInEngine.h"

#include <lualib.h>

namespace Quorvale::Test {

// Compiles source and ties the result to a shared_ptr whose deleter is qv_Lua_FreeByteCode, so the
// bytecode is freed once the last holder is gone; a temporary from this call lives only until the
// end of the full expression that made it.
std::shared_ptr<QvByteCode> ByteCodeOf(const std::string& source)
{
    return std::shared_ptr<QvByteCode>(qv_Lua_Compile(source.c_str()), qv_Lua_FreeByteCode);
}

// The engine types must be declared before qv_Game_RegisterOverrideTypes extends them: extending
// looks each engine type up and logs an error for any that is missing.
EngineHost::EngineHost(bool traceback, void (*declare)(lua_State* L))
    : client(std::make_unique<ClientHost>(traceback))
{
    (declare != nullptr ? declare : Tools::DeclareEngineTypes)(State());
    qv_Game_RegisterOverrideTypes(Game());
}

// The client goes first and the handles after it: a handle the test disposed itself is no longer
// in refs, so nothing is disposed twice.
EngineHost::~EngineHost()
{
    // The client owns the VM: destroying it frees the state too. The host's handles
    // outlive it, as a host's may.
    client.reset();
    for (QvObjectRef* ref : refs)
        qv_Game_DisposeObject(ref);
}

// Level 0 lines are what scripts printed; they pile up across runs until ClearLog.
Strings EngineHost::Prints() const
{
    Strings prints;
    for (const LogLine& line : client->log)
        if (line.level == 0)
            prints.push_back(line.message);
    return prints;
}

// Level 2 lines are the errors.
Strings EngineHost::ErrorTexts() const
{
    Strings errors;
    for (const LogLine& line : client->log)
        if (line.level == 2)
            errors.push_back(ScriptHost::WithoutPosition(line.message));
    return errors;
}

// Recorded so that the destructor disposes it if the test does not.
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

// hostObject is only an integer passed as the host's pointer: the tests use small numbers as
// object identities, which the isNil callback matches against GoneHostObjects.
QvObjectRef* EngineHost::CreateObject(const char* typeName, intptr_t hostObject, uint32_t networkId)
{
    QvObjectRef* ref = qv_Game_CreateObject(State(), qv_Lua_GetTypeCode(typeName),
                                            reinterpret_cast<void*>(hostObject), networkId, 0);
    refs.push_back(ref);
    return ref;
}

// Removed from refs before disposing, so the destructor never disposes it a second time.
void EngineHost::Dispose(QvObjectRef* ref)
{
    std::erase(refs, ref);
    qv_Game_DisposeObject(ref);
}

// Each global goes on the stack as a name followed by its object, and the count tells the run how
// many pairs to take; kShow is prepended so every chunk has its local show.
void EngineHost::RunBehaviour(QvObjectRef* behaviour, const std::string& source, const GlobalRefs& globals)
{
    lua_State* L = State();
    for (const auto& [name, ref] : globals)
    {
        lua_pushstring(L, name.c_str());
        qv_Game_PushObjectRef(L, ref);
    }
    qv_GameClient_RunBehaviour(L, behaviour, ByteCodeOf(kShow + source).get(), int32_t(globals.size()), 0);
}

// Pushed in order, so the last value ends up on top; the count tells the export how many of them
// to read.
void EngineHost::SetProperties(QvObjectRef* object, const std::vector<QvObjectRef*>& values)
{
    for (QvObjectRef* value : values)
        qv_Game_PushObjectRef(State(), value);
    qv_Game_SetObjectProperties(State(), object, int32_t(values.size()));
}

} // namespace Quorvale::Test
