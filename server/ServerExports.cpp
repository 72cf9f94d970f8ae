// The qv_ exports only a world server has. A world server is a Game, so the host drives
// it with the qv_Game_ family; these create it and dump its state. Nothing raised while
// the bundle opens or the set-up runs gets out: it is logged through the host's
// callbacks and the host receives null.
#include "quorvale/server.h"

#include "game/ExportSupport.h"
#include "script/CStringBuffer.h"
#include "script/Export.h"
#include "server/GameServer.h"
#include "server/bundle/Bundle.h"
#include "server/bundle/InvalidDataException.h"

#include <exception>
#include <string>

using namespace Quorvale;
using namespace Quorvale::Exports;
using Quorvale::Server::GameServer;

namespace {

inline constexpr const char* kCreateFailed = "the world server could not be created: ";
inline constexpr const char* kNotABundle = "the bytes are no world bundle";

void LogCreateFailure(const QvGameServerCallbacks& callbacks, const char* reason)
{
    std::string text = std::string(Server::kErrorPrefix) + kCreateFailed + (reason != nullptr ? reason : "");
    if (callbacks.logCallback != nullptr)
        callbacks.logCallback(text.c_str());
    else if (callbacks.logWithTraceCallback != nullptr)
        callbacks.logWithTraceCallback(text.c_str(), "");
}

} // namespace

QV_EXPORT Game* qv_Game_CreateServer(const QvGameServerBundle* bundle, const QvGameServerCallbacks* callbacks)
{
    // No VM exists yet to log through: the failures are caught here and go to the
    // host's callbacks; the guard stays the last line of defence.
    return Guarded<Game*>(nullptr, nullptr, [&]() -> Game* {
        if (bundle == nullptr || callbacks == nullptr || bundle->length < 0 ||
            (bundle->length > 0 && bundle->data == nullptr))
            return nullptr;
        try
        {
            return new GameServer(*bundle, *callbacks);
        }
        catch (const InvalidDataException& error)
        {
            std::string reason = kNotABundle;
            if (error.Reason() != nullptr)
                reason = reason + ": " + error.Reason();
            LogCreateFailure(*callbacks, reason.c_str());
        }
        catch (const Server::SetupFailed&)
        {
            // The set-up's own failure has been logged by the VM.
            LogCreateFailure(*callbacks, Server::kSetupFailed);
        }
        catch (const std::exception& error)
        {
            LogCreateFailure(*callbacks, error.what());
        }
        catch (...)
        {
            LogCreateFailure(*callbacks, nullptr);
        }
        return nullptr;
    });
}

QV_EXPORT QvCStringBuffer* qv_GameServer_Serialize(Game* game)
{
    return Guarded<QvCStringBuffer*>(LogStateOf(game), nullptr, [&]() -> QvCStringBuffer* {
        Enter(game);
        auto* server = dynamic_cast<GameServer*>(game);
        if (server == nullptr)
            return nullptr;
        return new CStringBuffer(server->Serialize());
    });
}

QV_EXPORT bool qv_GameServer_HasWorld(Game* game)
{
    return Guarded<bool>(LogStateOf(game), false, [&]() -> bool {
        Enter(game);
        auto* server = dynamic_cast<GameServer*>(game);
        return server != nullptr && server->GetBundle()->GetEntryOfKind(Bundle::World, 0) != nullptr;
    });
}
