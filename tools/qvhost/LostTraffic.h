// LostTraffic: the traffic the stand-in host carries that reaches nothing. A side drops an
// event firing, a remote call or a value change whose network id no object of its own
// holds, and tells no one: it is silent toward its peers by design. The host sees both
// sides, so it tells: each stream of such messages once, as it starts, under the sender's
// name for the object, and how many there were in the summary.
#pragma once

#include "tools/qvhost/Envelopes.h"

#include <quorvale/game.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvale::Tools {

// The sides of a run: the server, and each client by its player's id.
inline constexpr uint32_t kServerSide = 0;

class LostTraffic
{
public:
    // A message the host carries from one side to another, verified: what it addresses by
    // network id, its nested messages included, waits for the receiver's next update.
    void Carry(QvGame* sender, uint32_t from, uint32_t to, const Wire::GameMessage& message);

    // Around the receiver's update that handles what was carried to it. A message reached
    // nothing when no object held its network id either as the update began or as it
    // ended: an object a script makes during the update (one the same messages start)
    // is found after it, and one whose release the update's own collection recorded is
    // found before it.
    void BeforeUpdate(QvGame* receiver, uint32_t side);
    void AfterUpdate(QvGame* receiver, uint32_t side);

    // A client that goes away takes along what was carried to it and never handled.
    void Forget(uint32_t side);

    // One line per stream that reached nothing, with its count.
    void PrintSummary() const;

private:
    enum class Kind
    {
        EventFiring,
        RemoteCall,
        ValueChange,
    };
    struct Stream
    {
        uint32_t from;
        uint32_t to;
        Kind kind;
        uint32_t networkId;

        bool operator<(const Stream& other) const
        {
            return std::tie(from, to, kind, networkId) < std::tie(other.from, other.to, other.kind, other.networkId);
        }
    };
    struct Carried
    {
        Stream stream;
        // The sender's name for the object as it sent the message; empty when it had none.
        std::string name;
        bool heldBefore = false;
    };
    struct Lost
    {
        std::string name;
        int count = 0;
    };

    struct Addressed
    {
        Kind kind;
        uint32_t networkId;
    };
    // What message addresses by network id, and its nested messages down to depth levels.
    static void Gather(const Wire::GameMessage& message, int depth, std::vector<Addressed>& out);
    static std::string Describe(const Stream& stream, const std::string& name, int count);

    // By receiving side: what waits for its next update.
    std::map<uint32_t, std::vector<Carried>> waiting;
    std::map<Stream, Lost> lost;
    // The streams in the order they started, for the summary.
    std::vector<Stream> started;
};

} // namespace Quorvale::Tools
