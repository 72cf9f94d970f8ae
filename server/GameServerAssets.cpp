// The world server's assets: the scriptable objects loaded and run at creation, one
// prefab per prefab entry, and the asset reference chunks use (OP_AS).
#include "server/GameServer.h"

#include "game/core/ObjectRegistry.h"
#include "script/Environment.h"
#include "script/VM.h"
#include "server/objects/Prefab.h"
#include "server/objects/ServerScriptableObject.h"
#include "server/players/Anchor.h"
#include "server/players/Character.h"

namespace Quorvale::Server {

// Every asset is loaded before any of them runs, so that each script sees the others
// (placeholders handed out for later assets are filled as those load). Each load and
// each run is protected on its own: a broken asset costs only itself.
void GameServer::LoadScriptableObjects()
{
    std::shared_ptr<Lua::Environment> environment = self->GetEnvironment();
    lua_State* L = environment->Thread();
    Lua::VM& vm = *GetVM();
    for (const std::shared_ptr<Bundle::Entry>& entry : bundle->GetEntriesOfKind(Bundle::ScriptableObject))
    {
        // Each asset chunk runs in a sandbox of its own, kept with the world so that what
        // it defers still runs as that sandbox on later frames.
        auto sandbox = std::make_shared<Lua::Environment>(vm);
        assetSandboxes.push_back(sandbox);
        vm.Protected(L, 0, 0, [&](lua_State* S) {
            std::shared_ptr<ScriptableObject> object = ServerScriptableObject::Load(S, sandbox, entry);
            if (!object)
                return;
            scriptableObjects[entry->id] = object;
            GetRegistry()->ResolvePendingObjectById(S, entry->id, object.get());
        });
    }
    for (const auto& [id, object] : scriptableObjects)
    {
        auto asset = ObjectAs<ServerScriptableObject>(object);
        if (!asset)
            continue;
        vm.Protected(L, 0, 0, [&](lua_State* S) { asset->Run(S); });
    }
    vm.TakeLastStatus();
}

void GameServer::LoadPrefabs()
{
    std::shared_ptr<Lua::Environment> environment = self->GetEnvironment();
    for (const std::shared_ptr<Bundle::Entry>& entry : bundle->GetEntriesOfKind(Bundle::Prefab))
        prefabs[entry->id] = std::make_shared<Prefab>(environment, entry);
}

std::span<const ChunkFunction> GameServer::GetChunkComponents() const
{
    static const ChunkFunction components[] = {
        {"OP_C", CreateChunkComponent<Character>},
        {"OP_A", CreateChunkComponent<Anchor>},
    };
    return components;
}

bool GameServer::PushAsset(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING)
        return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    if (length != Id96::kHexLength)
        return false;
    Id96 id = Id96::FromHex(text);
    std::shared_ptr<Bundle::Entry> entry = bundle->FindEntryById(id);
    if (!entry)
        return false;
    switch (entry->kind)
    {
    case Bundle::Prefab:
    {
        // A new object on every call, not the one in the prefab list.
        auto prefab = std::make_shared<Prefab>(self->GetEnvironment(), entry);
        prefab->Push(L, false);
        return true;
    }
    case Bundle::ScriptableObject:
    {
        auto found = scriptableObjects.find(id);
        if (found != scriptableObjects.end() && found->second)
            found->second->Push(L, false);
        else
            GetRegistry()->PushPendingObjectById(L, id);
        return true;
    }
    default:
        return false;
    }
}

} // namespace Quorvale::Server
