// The game messages of the chat, as the world server writes them for its clients: text,
// the channels' lifecycle and membership, voice states, proximity settings and slow
// mode. Each builder finishes one GameMessage of its own in a fresh builder; fields
// equal to their defaults are left out, as everywhere on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Server {

class ChannelInfo;

// What the chat keeps of one player's voice, and what a ChatVoiceState message carries.
struct ChatPlayerState
{
    // The voice channel the player talks in; 0: none.
    uint64_t activeChannelId = 0;
    // Whether the active channel's speaker rules let the player speak, taken when the
    // channel became the active one (or when a filter or a moderator changed it since).
    bool canSpeak = false;
    // The two flags the client reports; the first changes only while canSpeak holds.
    bool voiceFlag = false;
    bool secondFlag = false;
    // The game time of the player's last channel text accepted under slow mode; 0: none.
    double lastTextTime = 0;
};

// How much of a channel a ChatChannelCreated carries: a channel just created has no
// members or distances yet; the snapshot for a joiner carries all of it, the member
// list always present.
enum class ChannelForm
{
    Created,
    Snapshot,
};

std::vector<uint8_t> BuildChatMessage(const std::string& text, uint32_t senderId, uint64_t channelId);
std::vector<uint8_t> BuildChannelCreated(const ChannelInfo& channel, ChannelForm form);
std::vector<uint8_t> BuildChannelDestroyed(uint64_t channelId);
// The channel travels as a ChatChannel table holding its id only.
std::vector<uint8_t> BuildChannelPlayerAdded(uint32_t playerId, uint64_t channelId);
std::vector<uint8_t> BuildChannelPlayerRemoved(uint32_t playerId, uint64_t channelId);
std::vector<uint8_t> BuildVoiceState(uint32_t playerId, const ChatPlayerState& state);
std::vector<uint8_t> BuildProximityChatChanged(const ChannelInfo& channel);
std::vector<uint8_t> BuildChatState(bool slowModeEnabled, float slowModeTimeout);

} // namespace Quorvale::Server
