// SimulatedPlayers: a client's side of the scene handshake, the relay event, the chat and
// the characters.
#include "tools/qvhost/SimulatedPlayers.h"

#include <quorvale/quorvale.h>

#include <cstdio>
#include <utility>

namespace Quorvale::Tools {
namespace {

// An absent argument vector counts as 0 bytes, so the relay's log line can print a size without
// reading through null.
size_t ArgumentBytes(const flatbuffers::Vector<uint8_t>* args)
{
    return args != nullptr ? args->size() : 0;
}

// Channel ids fit in 32 bits; a wider id names the whisper between two players.
bool IsWhisper(uint64_t channelId)
{
    // With UINT32_MAX at 4294967295, an id of 4294967296 or more is taken as a whisper, and every
    // id up to 4294967295 as a channel.
    return channelId > UINT32_MAX;
}

const char* Text(const flatbuffers::String* text)
{
    // An absent string reads as empty, so both printf and the channel map get text rather than
    // null.
    return text != nullptr ? text->c_str() : "";
}

} // namespace

SimulatedPlayer::SimulatedPlayer(uint32_t id, PlayerPlan plan)
    : id(id)
    , plan(std::move(plan))
{
}

void SimulatedPlayer::Receive(const Wire::GameMessage& message, std::vector<Bytes>& replies)
{
    // Each case reads the union as its own type and does nothing when that read gives null. Only
    // LoadScene answers the server; types without a case, PlayerJoined and ChatChannelCreated
    // among them, go to Learn, the same path the welcome's parts take.
    switch (message.message_type())
    {
    case Wire::GameMessageType::Welcome:
        if (const auto* welcome = message.message_as_Welcome())
            ReceiveWelcome(*welcome);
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
        // The scene's state is only logged; the player keeps nothing of it.
        if (const auto* state = message.message_as_SceneState())
            std::printf("[player %u] received the state of scene %d (%u messages)\n",
                        id,
                        state->scene_number(),
                        state->messages() != nullptr ? state->messages()->size() : 0u);
        break;
    case Wire::GameMessageType::ChatMessage:
        if (const auto* chat = message.message_as_ChatMessage())
            ReceiveChat(*chat);
        break;
    case Wire::GameMessageType::ChatChannelPlayerAdded:
        if (const auto* added = message.message_as_ChatChannelPlayerAdded())
            ReceiveChannelPlayerAdded(*added);
        break;
    case Wire::GameMessageType::CharacterChanged:
        if (const auto* changed = message.message_as_CharacterChanged())
            ReceiveCharacterChanged(*changed);
        break;
    default:
        Learn(message);
        break;
    }
}

// The welcome carries what a newcomer must know, each part a message of its own that is
// verified before it is read.
void SimulatedPlayer::ReceiveWelcome(const Wire::Welcome& welcome)
{
    const auto* messages = welcome.messages();
    std::printf("[player %u] welcomed with %u messages\n", id, messages != nullptr ? messages->size() : 0u);
    // A welcome without messages logs a count of 0 and teaches nothing.
    if (messages == nullptr)
        return;
    for (const Wire::MessageBytes* nested : *messages)
    {
        // Each part is copied out and verified on its own, so one unreadable part is skipped while
        // the parts after it are still learned.
        Bytes bytes = NestedBytes(nested);
        if (const Wire::GameMessage* message = ReadGameMessage(bytes))
            Learn(*message);
        else
            std::printf("[player %u] skips an unreadable part of its welcome\n", id);
    }
}

void SimulatedPlayer::Learn(const Wire::GameMessage& message)
{
    // Each message_as_ call yields null unless the message has that type, so one call both tests
    // the kind and reads it.
    if (const auto* joined = message.message_as_PlayerJoined())
    {
        if (joined->player_id() == id)
            return;
        std::printf("[player %u] learns of player %u\n", id, joined->player_id());
        // Only the first other player is kept: later joins are logged, but the whisper target
        // never changes once it is set.
        if (otherPlayerId == 0)
            otherPlayerId = joined->player_id();
        return;
    }
    if (const auto* channel = message.message_as_ChatChannelCreated())
    {
        // A channel announced again under the same id takes the newer name.
        channelNames[channel->id()] = Text(channel->name());
        std::printf("[player %u] learns of channel \"%s\" (0x%llx)\n",
                    id,
                    Text(channel->name()),
                    static_cast<unsigned long long>(channel->id()));
    }
}

void SimulatedPlayer::ReceiveEvent(const Wire::EventFired& fired)
{
    // Whatever event arrives first becomes the relay. A first event whose network id is 0 leaves
    // the relay unset, so the next event is taken instead.
    if (relayEventId == 0)
    {
        relayEventId = fired.network_id();
        std::printf("[player %u] greeted on event 0x%08x: takes it for the relay\n", id, relayEventId);
        return;
    }
    // Events on any other network id are dropped without a line.
    if (fired.network_id() == relayEventId)
        std::printf(
            "[player %u] received a wave on the relay (%zu bytes of arguments)\n", id, ArgumentBytes(fired.args()));
}

void SimulatedPlayer::ReceiveChat(const Wire::ChatMessage& chat)
{
    if (IsWhisper(chat.channel_id()))
        std::printf("[player %u] whisper from player %u: %s\n", id, chat.sender_id(), Text(chat.text()));
    else
        std::printf("[player %u] chat in %s from player %u: %s\n",
                    id,
                    ChannelName(chat.channel_id()).c_str(),
                    chat.sender_id(),
                    Text(chat.text()));
}

// Being added to a channel is how the client learns where it talks.
void SimulatedPlayer::ReceiveChannelPlayerAdded(const Wire::ChatChannelPlayerAdded& added)
{
    // An add that names no channel is ignored, so no id of 0 or null channel is ever read.
    if (added.channel() == nullptr)
        return;
    uint64_t channelId = added.channel()->id();
    if (added.player_id() != id)
    {
        std::printf("[player %u] player %u joined %s\n", id, added.player_id(), ChannelName(channelId).c_str());
        return;
    }
    // A later add of this player moves its talk channel to the newer one.
    talkChannelId = channelId;
    std::printf("[player %u] was added to %s\n", id, ChannelName(channelId).c_str());
}

void SimulatedPlayer::ReceiveCharacterChanged(const Wire::CharacterChanged& changed)
{
    // A network id of 0 means the player has no character.
    if (changed.network_id() == 0)
        std::printf("[player %u] player %u has no character now\n", id, changed.player_id());
    else
        std::printf("[player %u] player %u's character is object %u\n", id, changed.player_id(), changed.network_id());
}

std::string SimulatedPlayer::ChannelName(uint64_t channelId) const
{
    auto found = channelNames.find(channelId);
    if (found != channelNames.end())
        return "\"" + found->second + "\"";
    // For an unannounced channel the name is its hex id, e.g. id 42 gives "channel 0x2a"; 32 bytes
    // holds the prefix plus sixteen hex digits.
    char text[32];
    std::snprintf(text, sizeof(text), "channel 0x%llx", static_cast<unsigned long long>(channelId));
    return text;
}

void SimulatedPlayer::Act(int frame, std::vector<Bytes>& replies)
{
    // The three frames are tested independently, so plans that share a frame do all of it that
    // frame, in the order wave, talk, whisper.
    if (frame == plan.waveFrame)
        Wave(replies);
    if (frame == plan.talkFrame)
        Talk(replies);
    if (frame == plan.whisperFrame)
        Whisper(replies);
}

void SimulatedPlayer::Wave(std::vector<Bytes>& replies)
{
    // Until the first event arrives there is no relay id to fire, so the wave is only logged as
    // impossible.
    if (relayEventId == 0)
    {
        std::printf("[player %u] cannot wave: the server fired no event to it yet\n", id);
        return;
    }
    std::printf("[player %u] waves on the relay\n", id);
    // The wave fires the server's relay event back with the id learned from the first event.
    replies.push_back(ServerEventFiredMessage(relayEventId));
}

void SimulatedPlayer::Talk(std::vector<Bytes>& replies)
{
    // A plan's chat line is only sent to the channel the server added this player to.
    if (talkChannelId == 0)
    {
        std::printf("[player %u] cannot talk: the server added it to no channel yet\n", id);
        return;
    }
    std::printf("[player %u] says in %s: %s\n", id, ChannelName(talkChannelId).c_str(), plan.talk.c_str());
    replies.push_back(ChatTextMessage(plan.talk, talkChannelId));
}

// A whisper's channel is named by the pair of players, which either of them can compute.
void SimulatedPlayer::Whisper(std::vector<Bytes>& replies)
{
    // With no other player known there is no pair to name, so the whisper is only logged as
    // impossible.
    if (otherPlayerId == 0)
    {
        std::printf("[player %u] cannot whisper: the server told it of no other player yet\n", id);
        return;
    }
    std::printf("[player %u] whispers to player %u: %s\n", id, otherPlayerId, plan.whisper.c_str());
    replies.push_back(ChatTextMessage(plan.whisper, qv_Game_CreatePairedId(id, otherPlayerId)));
}

} // namespace Quorvale::Tools
