// The chat's test world: a loaded server with players joined through real envelopes,
// a script global P(id) that finds a connected player, and readers of the chat's
// messages that check which fields a table holds.
#pragma once

#include "script/Fnv1aHasher.h"
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace Quorvale::Test {

using MessageType = Wire::GameMessageType;

// Whether a table holds the field at that vtable offset (absent: left out as default).
template <class Table> bool Has(const Table* table, flatbuffers::voffset_t field)
{
    return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

inline uint64_t ChannelIdOf(const std::string& name)
{
    Fnv1aHasher hasher;
    hasher.AddString(std::string_view(name));
    return hasher.Fold32();
}

inline uint64_t WhisperId(uint32_t a, uint32_t b)
{
    return qv_Game_CreatePairedId(a, b);
}

struct ChatWorld
{
    ServerHost host{ArchiveWorld()};

    // Players 1 to players join (the moderator, when not 0, with the permission to change
    // who may speak), then the spectators; their welcomes are popped.
    explicit ChatWorld(uint32_t players = 3, std::vector<uint32_t> spectators = {}, uint32_t moderator = 0)
    {
        host.Update();
        for (uint32_t id = 1; id <= players; ++id)
        {
            JoinOptions options;
            if (id == moderator)
                options.permissions = {21};
            host.Push(PlayerJoined(id, options));
        }
        for (uint32_t id : spectators)
        {
            JoinOptions options;
            options.spectator = true;
            host.Push(PlayerJoined(id, options));
        }
        Step();
        EXPECT_TRUE(host.Run(R"(
            function P(id)
                for _, player in game.players do
                    if player.id == id then return player end
                end
                return nil
            end
        )"));
    }

    std::vector<Forwarded> Step()
    {
        host.Update();
        return host.PopForwarded();
    }

    // Runs a script and returns what it sent.
    std::vector<Forwarded> Script(const std::string& source)
    {
        EXPECT_TRUE(host.Run(source)) << source;
        return host.PopForwarded();
    }

    std::vector<Forwarded> Client(uint32_t senderId, const Bytes& message)
    {
        host.PushClient(senderId, message);
        return Step();
    }
};

inline std::vector<Forwarded> OfType(const std::vector<Forwarded>& sent, MessageType type)
{
    std::vector<Forwarded> found;
    for (const Forwarded& item : sent)
    {
        if (item.Type() == type)
            found.push_back(item);
    }
    return found;
}

inline std::vector<MessageType> TypesOf(const std::vector<Forwarded>& sent)
{
    std::vector<MessageType> types;
    for (const Forwarded& item : sent)
        types.push_back(item.Type());
    return types;
}

// A ChatVoiceState read back: (player, channel, canSpeak, voiceFlag, secondFlag).
struct VoiceState
{
    uint32_t playerId = 0;
    uint64_t channelId = 0;
    bool canSpeak = false;
    bool voiceFlag = false;
    bool secondFlag = false;
    bool operator==(const VoiceState&) const = default;
};

inline VoiceState ReadVoiceState(const GameMessageReader& reader)
{
    const auto* state = reader.As<Wire::ChatVoiceState>();
    EXPECT_NE(state, nullptr);
    if (state == nullptr)
        return {};
    // Every field equal to its default is left out.
    EXPECT_EQ(Has(state, Wire::ChatVoiceState::VT_PLAYER_ID), state->player_id() != 0);
    EXPECT_EQ(Has(state, Wire::ChatVoiceState::VT_CHANNEL_ID), state->channel_id() != 0);
    EXPECT_EQ(Has(state, Wire::ChatVoiceState::VT_CAN_SPEAK), state->can_speak());
    EXPECT_EQ(Has(state, Wire::ChatVoiceState::VT_VOICE_FLAG), state->voice_flag());
    EXPECT_EQ(Has(state, Wire::ChatVoiceState::VT_SECOND_FLAG), state->second_flag());
    return {state->player_id(), state->channel_id(), state->can_speak(), state->voice_flag(), state->second_flag()};
}

inline VoiceState ReadVoiceState(const Forwarded& item)
{
    return ReadVoiceState(item.Reader());
}

inline std::ostream& operator<<(std::ostream& out, const VoiceState& state)
{
    return out << "{player " << state.playerId << ", channel " << state.channelId << ", canSpeak " << state.canSpeak
               << ", voice " << state.voiceFlag << ", second " << state.secondFlag << "}";
}

} // namespace Quorvale::Test
