// The receive layer: what a game does with a verified game message from a peer, so that
// a side's HandleMessage is a short switch over these. Each message runs under a
// protected call of its own: a failure is logged and ends with that message, and the
// next one still runs. None of these checks which side sent what; a side that must
// refuse a kind from one direction does so before it calls here.
#pragma once

#include "game/core/Message.h"
#include "schema/Wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fbs::realm {
struct DebugRequest;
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
// The work one top-level message may cause through the messages nested in it. Entries
// may point at the same bytes, so without a bound a few hundred bytes nested a few levels
// deep replay as fan-out to the power of the depth. At each depth the nested buffers
// handled may add up to the top-level message's size and no more: entries that do not
// share bytes never exceed that, since the buffers of one depth then lie apart, all
// inside the top-level message. Past it the budget is spent and every later entry, at
// any depth, is refused; the caller logs that once.
class NestedMessageBudget
{
public:
    explicit NestedMessageBudget(size_t topLevelSize) : limit(topLevelSize) {}

    // Charges a nested buffer of size bytes at depth (1 for an entry of the top-level
    // message); false, and nothing handled, once the budget is spent.
    bool Charge(int depth, size_t size);
    bool IsSpent() const { return spent; }

private:
    size_t limit;
    std::array<size_t, kMaxMessageNesting + 1> used{};
    bool spent = false;
};

// Runs the debug request (a heap snapshot or a profiler report) and gives back the
// DebugResponse for the asker: without a reply table for a kind the game does not know
// (a null request is kind 0); null only when the work failed.
std::unique_ptr<Message> ReceiveDebugRequest(Game& game, const fbs::realm::DebugRequest* request);
// Routes any game message: the three above, remote results (Game::HandleRemoteResult,
// answered by senderId), value updates (Value::Apply) and debug requests. Gives back the
// reply for the sender (a RemoteResult or a DebugResponse); null when there is none.
std::unique_ptr<Message> ReceiveGameMessage(Game& game, const GameMessageReader& reader, uint32_t senderId);

} // namespace Quorvale
