/* The game core's C interface: the records that carry messages and texts across the
 * boundary, the callbacks, and every qv_Game_, qv_Object_ and qv_Buffer_ export. Plain C
 * (C11) and C++, built on the script host's interface. */
#ifndef QUORVALE_GAME_H
#define QUORVALE_GAME_H

#include "script.h"

#ifdef __cplusplus
/* As in script.h: handles carry the library's class names for C++ hosts only. An object
 * reference starts with a QvTypedUserData header; the rest is the library's. */
namespace Quorvale {
class Game;
struct ObjectRef;
} // namespace Quorvale
typedef Quorvale::Game QvGame;
typedef Quorvale::ObjectRef QvObjectRef;
extern "C" {
#else
typedef struct QvGame QvGame;
typedef struct QvObjectRef QvObjectRef;
#endif

/* Names a whisper between two players: (larger id << 32) | smaller id, so both orders
 * give the same value. */
typedef uint64_t QvPairedId;

/* The host's change callback of an IntValue; ref points to a reference made for this
 * call only (freed when the callback returns). */
typedef void (*QvIntValueChangedCallback)(lua_State* L, QvObjectRef** ref, int32_t newValue, int32_t oldValue);

/* The bytes of one flatbuffer; the host knows its kind from the export it called. */
typedef struct QvMessageBuffer
{
    int32_t size;
    const uint8_t* data;
} QvMessageBuffer;

/* Game instance */
void qv_Game_Destroy(QvGame* game);
QvGame* qv_Game_Get(lua_State* L);
void qv_Game_Push(QvGame* game, lua_State* L);
QvObjectRef* qv_Game_GetSelf(QvGame* game, void* hostObject);
void qv_Game_SetTime(QvGame* game, double time);
void qv_Game_SetIsEditor(QvGame* game, bool isEditor);
void qv_Game_Update(QvGame* game, float dt);
void qv_Game_FixedUpdate(QvGame* game, float dt);
void qv_Game_LateUpdate(QvGame* game);
void qv_Game_RegisterOverrideTypes(QvGame* game);
void qv_Game_PushMessage(QvGame* game, const QvMessageBuffer* buffer);
int32_t qv_Game_PopMessages(QvGame* game, QvMessageBuffer* out, int32_t max);
/* A full collection of the game's VM, then its safe point: what the collection freed is
 * settled before the call returns (the released callbacks run, and the objects Lua owns
 * that no script holds any more are disposed). Null is ignored. */
void qv_Game_Collect(QvGame* game);
QvPairedId qv_Game_CreatePairedId(uint32_t a, uint32_t b);

/* Objects */
QvObjectRef* qv_Game_CreateObject(lua_State* L, QvTypeCode typeCode, void* hostObject, uint32_t networkId,
                                  int32_t ownedByLua);
QvObjectRef* qv_Game_CreateEvent(lua_State* L, void* hostObject);
QvObjectRef* qv_Game_CreateIntValue(QvObjectRef* owner, const char* name, int32_t value, void* hostObject,
                                    QvIntValueChangedCallback callback);
void qv_Game_DisposeObject(QvObjectRef* ref);
void qv_Game_PushObjectRef(lua_State* L, QvObjectRef* ref);
QvObjectRef* qv_Game_GetObjectRef(lua_State* L, int32_t index, QvTypeCode typeCode);
void qv_Game_SetObjectProperties(lua_State* L, QvObjectRef* ref, int32_t count);
int32_t qv_Game_FireEvent(lua_State* L, int32_t nargs);
int32_t qv_Game_GetEventConnectionCount(QvObjectRef* ref);
bool qv_Game_GetNetworkObjectName(QvGame* game, uint32_t networkId, char* dst, int32_t size);
/* The scene of the behaviour whose script made the event, remote function or value of that
 * network id (the scene number the host gave a client behaviour; on a world server, the
 * scene its game object is in); -1 when the game holds no such object or no behaviour
 * made it. */
int32_t qv_Game_GetNetworkObjectScene(QvGame* game, uint32_t networkId);
uint32_t qv_Object_GetOwnerId(QvObjectRef* ref);
bool qv_Object_IsReferenced(QvObjectRef* ref);

/* Buffers */
void qv_Buffer_Free(QvCStringBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif
