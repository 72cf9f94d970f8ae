// SimulatedPlayers: a client's side of the scene handshake and of the relay event.
#include "tools/qvhost/SimulatedPlayers.h"

#include <cstdio>

namespace Quorvale::Tools {
namespace {

size_t ArgumentBytes(const flatbuffers::Vector<uint8_t>* args)
{
    return args != nullptr ? args->size() : 0;
}

} // namespace

SimulatedPlayer::SimulatedPlayer(uint32_t id, int waveFrame)
    : id(id)
    , waveFrame(waveFrame)
{
}

void SimulatedPlayer::Receive(const Wire::GameMessage& message, std::vector<Bytes>& replies)
{
    switch (message.message_type())
    {
    case Wire::GameMessageType::Welcome:
        if (const auto* welcome = message.message_as_Welcome())
            std::printf("[player %u] welcomed with %u messages\n",
                        id,
                        welcome->messages() != nullptr ? welcome->messages()->size() : 0u);
        break;
    case Wire::GameMessageType::EventFired:
        if (const auto* fired = message.message_as_EventFired())
            ReceiveEvent(*fired);
        break;
    case Wire::GameMessageType::LoadScene:
        // The client loads the scene and reports it, naming the scene it was asked for;
        // the server moves the player in only on that report.
        if (const auto* load = message.message_as_LoadScene())
        {
            std::printf("[player %u] loads a scene and reports it loaded\n", id);
            replies.push_back(SceneLoadedMessage(load->scene_id()));
        }
        break;
    case Wire::GameMessageType::SceneState:
        if (const auto* state = message.message_as_SceneState())
            std::printf("[player %u] received the state of scene %d (%u messages)\n",
                        id,
                        state->scene_number(),
                        state->messages() != nullptr ? state->messages()->size() : 0u);
        break;
    default:
        break;
    }
}

void SimulatedPlayer::ReceiveEvent(const Wire::EventFired& fired)
{
    if (relayEventId == 0)
    {
        relayEventId = fired.network_id();
        std::printf("[player %u] greeted on event 0x%08x: takes it for the relay\n", id, relayEventId);
        return;
    }
    if (fired.network_id() == relayEventId)
        std::printf(
            "[player %u] received a wave on the relay (%zu bytes of arguments)\n", id, ArgumentBytes(fired.args()));
}

void SimulatedPlayer::Act(int frame, std::vector<Bytes>& replies)
{
    if (frame != waveFrame)
        return;
    if (relayEventId == 0)
    {
        std::printf("[player %u] cannot wave: the server fired no event to it yet\n", id);
        return;
    }
    std::printf("[player %u] waves on the relay\n", id);
    replies.push_back(ServerEventFiredMessage(relayEventId));
}

} // namespace Quorvale::Tools
