/* The game client's C interface: the callbacks a host creates a client with, and the
 * exports only a client has. A client is a game: every qv_Game_ export takes the handle
 * qv_Game_CreateClient returns, and qv_Game_Destroy frees it together with its VM. */
#ifndef QUORVALE_CLIENT_H
#define QUORVALE_CLIENT_H

#include "game.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives every message the client builds and every incoming message it passes on, at
 * once, from inside the library's own calls. The buffer and its bytes are valid only
 * during the call; the host must not destroy the game from inside it. */
typedef void (*QvClientMessageCallback)(lua_State* L, const QvMessageBuffer* message);
/* Told when the last Lua reference of an object with a host object has gone: never inside
 * the garbage collection that freed it, but at the game's next safe point, the start of
 * its next update (or fixed or late pass) or of most qv_Game_ and qv_GameClient_ exports
 * called on it. */
typedef void (*QvObjectReleasedCallback)(QvGame* game, int64_t hostObject, bool ownedByLua);
/* Answers whether the engine object behind a script's object is gone (the `__nil` meta
 * method of the host-declared engine types). */
typedef bool (*QvHostObjectIsNilCallback)(QvGame* game, int64_t hostObject);

/* Read once by qv_Game_CreateClient. messageCallback and isNilCallback are required;
 * objectReleasedCallback may be null. */
typedef struct QvGameClientCallbacks
{
    QvClientMessageCallback messageCallback;
    QvObjectReleasedCallback objectReleasedCallback;
    QvHostObjectIsNilCallback isNilCallback;
} QvGameClientCallbacks;

/* A new client over the VM of L, which it owns from then on; null for a null state or
 * record, a state of no VM, a VM that already has a game, or a missing required
 * callback. Null also when setting the client up fails (its stack too full, say). Every
 * failure is logged and leaves the VM to the host as it was, its stack included: it
 * serves a new client, or stays until the process ends (qv_Lua_FreeVM releases nothing). */
QvGame* qv_Game_CreateClient(lua_State* L, const QvGameClientCallbacks* callbacks);

/* The version of the engine's script interface the host serves, 0.0.0 until set: from
 * 1.53 an object a script makes belongs to the behaviour that made it, from 1.60 and 1.64
 * the client writes arrays and literals in value streams. */
void qv_GameClient_SetAPIVersion(lua_State* L, int32_t major, int32_t minor, int32_t patch);
/* Process-wide; creating a client switches it off, so call it after qv_Game_CreateClient. */
void qv_GameClient_EnableLegacyNetworkId(bool enable);

/* Script instances of the host's engine objects. The returned handles are the host's,
 * freed with qv_Game_DisposeObject. A behaviour's typeCode 0 stands for the library's
 * LuaBehaviour type. On a VM without a game, a create gives null with no log. Run takes,
 * on top of L, exportCount export values and above them globalCount (name, value) pairs.
 * A behaviour's chunk runs once: a second qv_GameClient_RunBehaviour of it does nothing,
 * with no log, and leaves the pairs and export values on the stack. So does every
 * refusal of either run, logged: a null bytecode, a count beyond the stack, a null
 * handle or one of another type or game; the host pops them itself. */
QvObjectRef* qv_GameClient_CreateBehaviour(lua_State* L, QvTypeCode typeCode, void* hostObject, uint32_t networkId,
                                           int32_t sceneId, bool enabled);
void qv_GameClient_RunBehaviour(lua_State* L, QvObjectRef* behaviour, const QvByteCode* code, int32_t globalCount,
                                int32_t exportCount);
QvObjectRef* qv_GameClient_CreateScriptableObject(lua_State* L, QvTypeCode typeCode, void* hostObject, uint32_t id);
/* 1 when the chunk ran, 0 when loading or running it failed (reported through the log). */
int32_t qv_GameClient_RunScriptableObject(lua_State* L, QvObjectRef* object, const QvByteCode* code,
                                          int32_t globalCount, int32_t exportCount);

/* Whether the behaviour's script defines special method index: 0 Awake, 1 OnEnable,
 * 2 Start, 3 Update, 4 LateUpdate, 5 FixedUpdate, 6 OnDisable, 7 OnDestroy, 8 to 13 the
 * trigger and collision methods (Enter, Stay, Exit). */
bool qv_GameClient_DoesBehaviourHaveSpecialMethod(QvObjectRef* behaviour, int32_t index);
/* Consumes argumentCount values from the top of L; with a null handle it only pops
 * them, with no log. */
void qv_GameClient_CallBehaviourSpecialMethod(lua_State* L, QvObjectRef* behaviour, int32_t index,
                                              int32_t argumentCount);
/* Consumes argumentCount values and always leaves resultCount values (nil-padded). */
void qv_GameClient_CallFunction(lua_State* L, QvObjectRef* owner, int32_t functionRef, int32_t argumentCount,
                                int32_t resultCount);
/* Borrowed: valid while Lua keeps the behaviour. */
QvObjectRef* qv_GameClient_GetFunctionOwner(lua_State* L, int32_t functionRef);
/* Leaves exactly one value on L. */
void qv_GameClient_GetPropertyValue(lua_State* L, QvObjectRef* object, int32_t index);
/* Consumes the value on top of L. */
void qv_GameClient_SetPropertyValue(lua_State* L, QvObjectRef* object, int32_t index);

/* Handles of a known player and of its user, bound to hostObject; null for an id the
 * client has not been told of. The handles are the host's. */
QvObjectRef* qv_GameClient_GetPlayer(lua_State* L, uint32_t playerId, void* hostObject);
QvObjectRef* qv_GameClient_GetUser(lua_State* L, uint32_t playerId, void* hostObject);

#ifdef __cplusplus
}
#endif

#endif
