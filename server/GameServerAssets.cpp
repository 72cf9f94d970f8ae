// STUB: replaced by the object-tree work.
#include "server/GameServer.h"

namespace Quorvale::Server {

void GameServer::LoadScriptableObjects() {}
void GameServer::LoadPrefabs() {}
bool GameServer::PushAsset(lua_State*, int) { return false; }

} // namespace Quorvale::Server
