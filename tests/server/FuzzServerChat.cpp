// libFuzzer target: any bytes as the game message a client sends to a world whose chat
// has channels of every kind (text, voice with a filter that fails for one player, a
// whisper), members, a moderator and slow mode, so that the chat's handlers reach past
// their checks. The world is made again now and then so that state the input builds
// cannot pile up.
#include "tests/server/ServerHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace Quorvale::Test;

namespace {

std::unique_ptr<ServerHost> NewWorld()
{
    auto host = std::make_unique<ServerHost>(ArchiveWorld());
    host->Update();
    JoinOptions moderator;
    moderator.permissions = {21};
    JoinOptions spectator;
    spectator.spectator = true;
    host->Push(PlayerJoined(1, moderator));
    host->Push(PlayerJoined(2));
    host->Push(PlayerJoined(3));
    host->Push(PlayerJoined(9, spectator));
    host->Update();
    host->Run(R"(
        local players = game.players
        local lobby = Chat:CreateChannel("lobby", true, true, 1)
        local stage = Chat:CreateChannel("stage", false, true, 5)
        local notes = Chat:CreateChannel("notes", true, false)
        stage.speakerFilter = function(player)
            if player.id == 3 then error("no") end
            return player.id == 1
        end
        for _, player in players do
            Chat:AddPlayerToChannel(lobby, player)
            Chat:AddPlayerToChannel(stage, player)
            Chat:AddPlayerToChannel(notes, player)
        end
        Chat.TextMessageReceivedHandler:Connect(function(channel, player, text) return #text > 3 end)
        Chat.slowModeTimeout = 0.5
        Chat.slowModeEnabled = true
    )");
    host->PushClient(2, ChatText("psst", qv_Game_CreatePairedId(2, 1)));
    host->Update();
    host->Pop();
    return host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed at exit: the fixture's own statics may be gone by then.
    static ServerHost* host = nullptr;
    static int runs = 0;
    if (host == nullptr || ++runs % 256 == 0)
    {
        delete host;
        host = NewWorld().release();
    }
    static const uint32_t senders[] = {1, 2, 3, 9};
    uint32_t sender = size > 0 ? senders[data[0] % 4] : 1;
    host->PushClient(sender, Bytes(data, data + size));
    host->Update();
    host->Pop();
    return 0;
}
