// libFuzzer target: any bytes pushed into a loaded world server as a host envelope, and
// the same bytes as the game message of a client's envelope, then one update. Players
// (one with the debug permission) and a spectator are connected, so the handlers reach
// past their sender checks. The server is made again now and then so that joins from
// the input cannot pile up.
#include "tests/server/ServerHost.h"

#include <cstddef>
#include <cstdint>

using namespace Quorvale::Test;

namespace {

void Push(QvGame* game, const Bytes& bytes)
{
    QvMessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
    qv_Game_PushMessage(game, &buffer);
}

QvGame* NewWorld()
{
    static const Bytes bundle = ArchiveWorld();
    QvGameServerBundle record{int32_t(bundle.size()), bundle.data()};
    QvGameServerCallbacks callbacks{nullptr, nullptr, nullptr};
    QvGame* game = qv_Game_CreateServer(&record, &callbacks);
    if (game == nullptr)
        __builtin_trap();
    JoinOptions debugger;
    debugger.permissions = {8};
    JoinOptions spectator;
    spectator.spectator = true;
    Push(game, PlayerJoined(1, debugger));
    Push(game, PlayerJoined(2));
    Push(game, PlayerJoined(9, spectator));
    qv_Game_Update(game, 0.1f);
    return game;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QvGame* game = nullptr;
    static int runs = 0;
    if (game == nullptr || ++runs % 512 == 0)
    {
        qv_Game_Destroy(game);
        game = NewWorld();
    }
    Bytes bytes(data, data + size);
    Push(game, bytes);
    Push(game, ClientMessage(size > 0 ? data[0] % 4 : 1, bytes));
    qv_Game_Update(game, 0.1f);
    QvMessageBuffer out[32];
    while (qv_Game_PopMessages(game, out, 32) == 32)
    {
    }
    return 0;
}
