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
/* Frees the game with all it owns (a client's VM, a server's VM and bundle copy); null
 * is ignored. Refused, logged, from inside one of the game's own callbacks. */
void qv_Game_Destroy(QvGame* game);
/* The game over L's VM; null for a VM no game owns. */
QvGame* qv_Game_Get(lua_State* L);
/* Pushes the game's own script object (nil without one). */
void qv_Game_Push(QvGame* game, lua_State* L);
/* A handle of the game's own object, bound to hostObject by the first call; the host
 * disposes each handle with qv_Game_DisposeObject. */
QvObjectRef* qv_Game_GetSelf(QvGame* game, void* hostObject);
/* Sets the game's clock, the time scripts read. */
void qv_Game_SetTime(QvGame* game, double time);
/* Tells scripts whether they run in the editor. */
void qv_Game_SetIsEditor(QvGame* game, bool isEditor);
/* One frame of dt seconds: the queued messages, then the Start of new behaviours and the
 * update pass. A world server's update runs its fixed and late passes too: a server host
 * calls nothing else. */
void qv_Game_Update(QvGame* game, float dt);
/* A client's fixed step, before its update. */
void qv_Game_FixedUpdate(QvGame* game, float dt);
/* A client's late pass, after its update. */
void qv_Game_LateUpdate(QvGame* game);
/* A client's own members of the engine types and its math types: called once the host
 * has declared the engine's types. A world server has none: there it does nothing, and
 * logs nothing. */
void qv_Game_RegisterOverrideTypes(QvGame* game);
/* Copies the message in: a server takes a ServerEnvelope, a client a GameMessage. Bytes
 * that fail verification are dropped with a logged reason; a kind the game does not take
 * is ignored without one. A null buffer is refused (logged); a null game is ignored. */
void qv_Game_PushMessage(QvGame* game, const QvMessageBuffer* buffer);
/* Fills out with up to max of the messages the game queued (a server's envelopes) and
 * gives their number. Their bytes live until the next call, which releases them; a call
 * that gives 0 (or a null out) releases the last batch. */
int32_t qv_Game_PopMessages(QvGame* game, QvMessageBuffer* out, int32_t max);
/* A full collection of the game's VM, then its safe point: what the collection freed is
 * settled before the call returns (the released callbacks run, and the objects Lua owns
 * that no script holds any more are disposed). Null is ignored. */
void qv_Game_Collect(QvGame* game);
QvPairedId qv_Game_CreatePairedId(uint32_t a, uint32_t b);

/* Objects */
/* A script object of the registered type typeCode for the host's object, under networkId
 * (0: none). The handle is the host's: qv_Game_DisposeObject disposes it with the
 * object. Null, logged, for a type that is not registered. */
QvObjectRef* qv_Game_CreateObject(lua_State* L, QvTypeCode typeCode, void* hostObject, uint32_t networkId,
                                  int32_t ownedByLua);
/* An event for the host's object, named by the string below the owner object on top of
 * L (both consumed); null, logged, with fewer than two values on L, which it then leaves
 * as they are. The handle is the host's. */
QvObjectRef* qv_Game_CreateEvent(lua_State* L, void* hostObject);
/* An IntValue of the owner object, named name, whose changes reach callback; the handle
 * is the host's. */
QvObjectRef* qv_Game_CreateIntValue(QvObjectRef* owner, const char* name, int32_t value, void* hostObject,
                                    QvIntValueChangedCallback callback);
/* Frees a handle the host owns and disposes its object; null is ignored. Never a
 * borrowed handle (qv_Game_GetObjectRef, qv_GameClient_GetFunctionOwner). */
void qv_Game_DisposeObject(QvObjectRef* ref);
/* Pushes the handle's object (nil for a null handle or one of another game). */
void qv_Game_PushObjectRef(lua_State* L, QvObjectRef* ref);
/* A borrowed handle of the object at index when it is of typeCode or a type derived
 * from it; valid while the value is reachable from Luau. Null with no line for an index
 * outside the stack and for a value that is no object (a number, a table, nil); null
 * with the error logged only for an object of another type ("expected 'Timer', got
 * 'Event") or a typeCode no type has. */
QvObjectRef* qv_Game_GetObjectRef(lua_State* L, int32_t index, QvTypeCode typeCode);
/* Hands the object the count values on top of L, which it consumes: an engine object
 * takes its counterpart (a game object its transform and the reverse). A null handle is
 * refused (logged) and the values are popped all the same; a count beyond the stack is
 * refused (logged) and nothing is popped. */
void qv_Game_SetObjectProperties(lua_State* L, QvObjectRef* ref, int32_t count);
/* Fires the event below the nargs arguments on top of L to its connections, consuming
 * both; 0, or a failure status after a logged error. Without a value below the arguments
 * the call is refused (logged, 2) and the nargs arguments are popped; a count beyond the
 * stack is refused (logged, 2) and nothing is popped. */
int32_t qv_Game_FireEvent(lua_State* L, int32_t nargs);
/* The number of connections of an event's handle; 0 for any other. */
int32_t qv_Game_GetEventConnectionCount(QvObjectRef* ref);
/* Whether an object holds networkId; copies its name into dst as strncpy does (not
 * terminated when it fills all size bytes). */
bool qv_Game_GetNetworkObjectName(QvGame* game, uint32_t networkId, char* dst, int32_t size);
/* The scene of the behaviour whose script made the event, remote function or value of that
 * network id (the scene number the host gave a client behaviour; on a world server, the
 * scene its game object is in); -1 when the game holds no such object or no behaviour
 * made it. */
int32_t qv_Game_GetNetworkObjectScene(QvGame* game, uint32_t networkId);
/* The code of the type of the event, remote function or value that holds networkId, as
 * qv_Lua_GetTypeCode gives it for "Event", "RemoteFunction", "IntValue" and the like; 0
 * when the game holds no such object. One name at one place gives an event, a remote
 * function and a value the same id, and a firing reaches only an event, a call only a
 * remote function and a change only a value that reads its type of data: what holds the
 * id tells a host that carries traffic whether a message will reach it. */
QvTypeCode qv_Game_GetNetworkObjectType(QvGame* game, uint32_t networkId);
/* The id of the player who owns the object; 0 for none. */
uint32_t qv_Object_GetOwnerId(QvObjectRef* ref);
/* Whether a script still holds the object. */
bool qv_Object_IsReferenced(QvObjectRef* ref);

/* Buffers */
/* Frees a text the library handed over (qv_GameServer_Serialize); null is ignored. */
void qv_Buffer_Free(QvCStringBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif
