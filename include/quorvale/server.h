/* The world server's C interface: the records a host creates a world server from, and
 * the exports only a world server has. A world server is a game: every qv_Game_ export
 * takes the handle qv_Game_CreateServer returns. */
#ifndef QUORVALE_SERVER_H
#define QUORVALE_SERVER_H

#include "game.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of a world bundle; copied during qv_Game_CreateServer. */
typedef struct QvGameServerBundle
{
    int32_t length;
    const uint8_t* data;
} QvGameServerBundle;

/* One line of the server's log: a print as it stands, a warning or an error after its
 * prefix ("warning: ", "error: "). Valid only during the call. */
typedef void (*QvServerLogCallback)(const char* text);
/* The same with a trace, never null: the stack trace of a script's print or warning, an
 * error's traceback, or empty for the server's own lines. */
typedef void (*QvServerLogWithTraceCallback)(const char* text, const char* trace);

/* Any callback may be null. logWithTraceCallback receives the lines when logCallback is
 * null; its presence also makes the server's VM capture traces. */
typedef struct QvGameServerCallbacks
{
    void* reserved; /* not read by the world server */
    QvServerLogCallback logCallback;
    QvServerLogWithTraceCallback logWithTraceCallback;
} QvGameServerCallbacks;

/* A world server in its loading state, or null: null records, a negative length, or a
 * bundle or set-up that failed (the failure is logged through the callbacks). */
QvGame* qv_Game_CreateServer(const QvGameServerBundle* bundle, const QvGameServerCallbacks* callbacks);
/* The server's state as JSON text; the host frees it with qv_Buffer_Free. Null for a
 * handle that is no world server. */
QvCStringBuffer* qv_GameServer_Serialize(QvGame* server);
/* Whether the server's bundle holds a World entry, the world its first update loads; a
 * bundle without one makes a server with no world scene. False for a handle that is no
 * world server. */
bool qv_GameServer_HasWorld(QvGame* server);

#ifdef __cplusplus
}
#endif

#endif
