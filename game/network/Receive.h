// The receive layer: what a game does with a verified game message from a peer, so that
// a side's HandleMessage is a short switch over these. Each message runs under a
// protected call of its own: a failure is logged and ends with that message, and the
// next one still runs. None of these checks which side sent what; a side that must
// refuse a kind from one direction does so before it calls here.
#pragma once

#include "game/core/Message.h"

#include <cstdint>
#include <memory>

namespace fbs::realm {
struct EventFired;
struct RemoteInvoke;
struct ServerEventFired;
} // namespace fbs::realm

namespace Quorvale {

class Game;
class GameMessageReader;

// Fires the event the message names with the decoded arguments; an unknown id does
// nothing.
void ReceiveEventFired(Game& game, const fbs::realm::EventFired* fired, uint32_t senderId);
// The same, with the sending player (nil when the game does not know it) first: what the
// world server's connections receive from a client.
void ReceiveServerEventFired(Game& game, const fbs::realm::ServerEventFired* fired, uint32_t senderId);
// Runs the handler of the remote function the message names: on the world server
// OnInvokeServer with the sending player first (nil when unknown), on a client
// OnInvokeClient. Gives back the RemoteResult to answer with; null for an unknown id or
// a call that failed.
std::unique_ptr<Message> ReceiveRemoteInvoke(Game& game, const fbs::realm::RemoteInvoke* invoke, uint32_t senderId);
// Routes any game message: the three above, remote results (Game::HandleRemoteResult,
// answered by senderId), value updates (Value::Apply) and debug requests. Gives back the
// reply for the sender (a RemoteResult or a DebugReply); null when there is none.
std::unique_ptr<Message> ReceiveGameMessage(Game& game, const GameMessageReader& reader, uint32_t senderId);

} // namespace Quorvale
