// The chat's game messages, each finished on its own; the builder leaves out every
// field equal to its default.
#include "server/chat/ChatMessages.h"

#include "schema/WireBuilder.h"
#include "server/chat/ChannelInfo.h"

namespace Quorvale::Server {

// The text string is created before the table that points to it, because a flatbuffers builder
// needs every child's offset before the parent table is started.
std::vector<uint8_t> BuildChatMessage(const std::string& text, uint32_t senderId, uint64_t channelId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto textOffset = builder.CreateString(text);
    return FinishGameMessageBytes(builder, Wire::CreateChatMessage(builder, textOffset, senderId, channelId));
}

std::vector<uint8_t> BuildChannelCreated(const ChannelInfo& channel, ChannelForm form)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The name is written even when empty.
    auto name = builder.CreateString(channel.GetName());
    // The Created form passes 0 as the player-id vector offset, so the member list is left out.
    // The two distance fields are not passed at all and keep their defaults.
    if (form == ChannelForm::Created)
    {
        auto table = Wire::CreateChatChannel(builder, channel.GetChannelId(), name, channel.AllowsText(),
                                             channel.AllowsVoice(), 0, channel.GetPriority());
        return FinishGameMessageBytes(builder, table);
    }
    // The snapshot always builds the vector, even with no members, so a joiner receives a member
    // list, possibly an empty one.
    auto playerIds = builder.CreateVector(channel.GetPlayerIds());
    auto table = Wire::CreateChatChannel(builder, channel.GetChannelId(), name, channel.AllowsText(),
                                         channel.AllowsVoice(), playerIds, channel.GetPriority(),
                                         channel.GetMaxVolumeDistance(), channel.GetMinVolumeDistance());
    return FinishGameMessageBytes(builder, table);
}

std::vector<uint8_t> BuildChannelDestroyed(uint64_t channelId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateChatChannelDestroyed(builder, channelId));
}

std::vector<uint8_t> BuildChannelPlayerAdded(uint32_t playerId, uint64_t channelId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // The nested ChatChannel table is built and given only the id before the outer table starts.
    // Every other ChatChannel field keeps its default.
    auto channel = Wire::CreateChatChannel(builder, channelId);
    return FinishGameMessageBytes(builder, Wire::CreateChatChannelPlayerAdded(builder, playerId, channel));
}

std::vector<uint8_t> BuildChannelPlayerRemoved(uint32_t playerId, uint64_t channelId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateChatChannelPlayerRemoved(builder, playerId, channelId));
}

std::vector<uint8_t> BuildVoiceState(uint32_t playerId, const ChatPlayerState& state)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    // lastTextTime stays on the server. Only the channel, the speaking right and the two flags go
    // on the wire.
    auto table = Wire::CreateChatVoiceState(builder, playerId, state.activeChannelId, state.canSpeak, state.voiceFlag,
                                            state.secondFlag);
    return FinishGameMessageBytes(builder, table);
}

std::vector<uint8_t> BuildProximityChatChanged(const ChannelInfo& channel)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto table = Wire::CreateProximityChatChanged(builder, channel.GetChannelId(), channel.GetMaxVolumeDistance(),
                                                  channel.GetMinVolumeDistance());
    return FinishGameMessageBytes(builder, table);
}

// Both slow-mode settings travel together, so a change to either one sends the other's current
// value as well.
std::vector<uint8_t> BuildChatState(bool slowModeEnabled, float slowModeTimeout)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, Wire::CreateChatState(builder, slowModeEnabled, slowModeTimeout));
}

} // namespace Quorvale::Server
