// The game core's C interface: what the host calls to drive a game instance and to
// handle its objects, declared for hosts written in C++ (the tests use exactly these
// declarations). Host handles are opaque pointer-sized values.
#pragma once

#include "game/Message.h"
#include "game/ObjectRef.h"
#include "game/Value.h"
#include "script/CStringBuffer.h"
#include "script/Export.h"
#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <cstdint>

namespace Quorvale {

class Game;

// Names a whisper between two players: (larger id << 32) | smaller id, so both orders
// give the same value.
using PairedId = uint64_t;

inline constexpr const char* kGameIsRunning = "cannot destroy a game while it runs";

} // namespace Quorvale

// Game instance
QV_EXPORT void qv_Game_Destroy(Quorvale::Game* game);
QV_EXPORT Quorvale::Game* qv_Game_Get(lua_State* L);
QV_EXPORT void qv_Game_Push(Quorvale::Game* game, lua_State* L);
QV_EXPORT Quorvale::ObjectRef* qv_Game_GetSelf(Quorvale::Game* game, void* hostObject);
QV_EXPORT void qv_Game_SetTime(Quorvale::Game* game, double time);
QV_EXPORT void qv_Game_SetIsEditor(Quorvale::Game* game, bool isEditor);
QV_EXPORT void qv_Game_Update(Quorvale::Game* game, float dt);
QV_EXPORT void qv_Game_FixedUpdate(Quorvale::Game* game, float dt);
QV_EXPORT void qv_Game_LateUpdate(Quorvale::Game* game);
QV_EXPORT void qv_Game_RegisterOverrideTypes(Quorvale::Game* game);
QV_EXPORT void qv_Game_PushMessage(Quorvale::Game* game, const Quorvale::MessageBuffer* buffer);
QV_EXPORT int32_t qv_Game_PopMessages(Quorvale::Game* game, Quorvale::MessageBuffer* out, int32_t max);
QV_EXPORT Quorvale::PairedId qv_Game_CreatePairedId(uint32_t a, uint32_t b);

// Objects
QV_EXPORT Quorvale::ObjectRef* qv_Game_CreateObject(lua_State* L, Quorvale::TypeCode typeCode, void* hostObject,
                                                    uint32_t networkId, int32_t ownedByLua);
QV_EXPORT Quorvale::ObjectRef* qv_Game_CreateEvent(lua_State* L, void* hostObject);
QV_EXPORT Quorvale::ObjectRef* qv_Game_CreateIntValue(Quorvale::ObjectRef* owner, const char* name, int32_t value,
                                                      void* hostObject, Quorvale::IntValueChangedCallback callback);
QV_EXPORT void qv_Game_DisposeObject(Quorvale::ObjectRef* ref);
QV_EXPORT void qv_Game_PushObjectRef(lua_State* L, Quorvale::ObjectRef* ref);
QV_EXPORT Quorvale::ObjectRef* qv_Game_GetObjectRef(lua_State* L, int32_t index, Quorvale::TypeCode typeCode);
QV_EXPORT void qv_Game_SetObjectProperties(lua_State* L, Quorvale::ObjectRef* ref, int32_t count);
QV_EXPORT int32_t qv_Game_FireEvent(lua_State* L, int32_t nargs);
QV_EXPORT int32_t qv_Game_GetEventConnectionCount(Quorvale::ObjectRef* ref);
QV_EXPORT bool qv_Game_GetNetworkObjectName(Quorvale::Game* game, uint32_t networkId, char* dst, int32_t size);
QV_EXPORT uint32_t qv_Object_GetOwnerId(Quorvale::ObjectRef* ref);
QV_EXPORT bool qv_Object_IsReferenced(Quorvale::ObjectRef* ref);

// Buffers
QV_EXPORT void qv_Buffer_Free(Quorvale::CStringBuffer* buffer);
