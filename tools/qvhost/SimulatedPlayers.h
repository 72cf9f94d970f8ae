// SimulatedPlayers: stand-ins for the clients of a world's players. Each reads the game
// messages the server forwards to it and answers what a client must answer (a loaded
// scene); at a frame of its own it waves on the world's relay event, whose network id it
// learns from the first event the server fires to it (the relay's greeting on connect).
#pragma once

#include "tools/qvhost/Envelopes.h"

#include <cstdint>
#include <vector>

namespace Quorvale::Tools {

class SimulatedPlayer
{
public:
    SimulatedPlayer(uint32_t id, int waveFrame);

    uint32_t Id() const { return id; }

    // What its client does with one game message from the server; client messages to send
    // back are appended to replies.
    void Receive(const Wire::GameMessage& message, std::vector<Bytes>& replies);
    // What the player does of its own accord on this frame.
    void Act(int frame, std::vector<Bytes>& replies);

private:
    void ReceiveEvent(const Wire::EventFired& fired);

    uint32_t id;
    int waveFrame;
    // The network id of the relay event; 0 until the first event arrives.
    uint32_t relayEventId = 0;
};

} // namespace Quorvale::Tools
