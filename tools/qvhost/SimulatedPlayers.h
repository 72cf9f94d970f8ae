// SimulatedPlayers: stand-ins for the clients of a world's players. Each joins wearing
// the appearance of its plan, reads the game messages the server forwards to it and
// answers what a client must answer (a loaded scene). At frames of its plan it waves on
// the world's relay event, talks in the chat channel the server put it in and whispers to
// another player. Like a real client it knows only what the server told it: the relay's
// network id from the first event fired to it (the relay's greeting on connect), the
// channels from its welcome and the chat messages, the other players from their joins.
#pragma once

#include "tools/qvhost/Envelopes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quorvale::Tools {

// What a player wears and does of its own accord; a frame of 0 never comes.
struct PlayerPlan
{
    Appearance appearance;
    int waveFrame = 0;
    int talkFrame = 0;
    std::string talk;
    int whisperFrame = 0;
    std::string whisper;
};

class SimulatedPlayer
{
public:
    SimulatedPlayer(uint32_t id, PlayerPlan plan);

    uint32_t Id() const { return id; }
    const Appearance& GetAppearance() const { return plan.appearance; }

    // What its client does with one game message from the server; client messages to send
    // back are appended to replies.
    void Receive(const Wire::GameMessage& message, std::vector<Bytes>& replies);
    // What the player does of its own accord on this frame.
    void Act(int frame, std::vector<Bytes>& replies);

private:
    void ReceiveWelcome(const Wire::Welcome& welcome);
    void ReceiveEvent(const Wire::EventFired& fired);
    void ReceiveChat(const Wire::ChatMessage& chat);
    void ReceiveChannelPlayerAdded(const Wire::ChatChannelPlayerAdded& added);
    void ReceiveCharacterChanged(const Wire::CharacterChanged& changed);
    // What the client keeps of a message that comes live or inside its welcome.
    void Learn(const Wire::GameMessage& message);
    std::string ChannelName(uint64_t channelId) const;

    void Wave(std::vector<Bytes>& replies);
    void Talk(std::vector<Bytes>& replies);
    void Whisper(std::vector<Bytes>& replies);

    uint32_t id;
    PlayerPlan plan;
    // The network id of the relay event; 0 until the first event arrives.
    uint32_t relayEventId = 0;
    // Channel names by id, as the server announced the channels.
    std::map<uint64_t, std::string> channelNames;
    // The channel the server added this player to; 0 until it did.
    uint64_t talkChannelId = 0;
    // The first other player the server told of; 0 until one joined.
    uint32_t otherPlayerId = 0;
};

} // namespace Quorvale::Tools
