// StandInBackEnd: the delayed queue of answers and the dispatch by payload type.
#include "tools/backend/StandInBackEnd.h"

#include <utility>

namespace Quorvale::Tools::BackEnd {
namespace {

// The initial capacity of the builder for an empty response.
constexpr size_t kBuilderSize = 256;

} // namespace

StandInBackEnd::StandInBackEnd(int delayFrames)
    : delay(delayFrames)
{
}

void StandInBackEnd::Handle(Wire::RpcRequestPayload type, Handler handler)
{
    // A later Handle for the same payload type replaces the earlier handler.
    handlers[type] = std::move(handler);
}

void StandInBackEnd::Receive(const Wire::RpcRequestEnvelope& request)
{
    Reply reply;
    // A request with no handler still gets an answer, so the server does not wait for it to time
    // out.
    auto handler = handlers.find(request.payload_type());
    if (handler != handlers.end())
        reply = handler->second(request);
    else
    {
        reply.envelopes.push_back(EmptyResponse(request));
        reply.summary = "answered with an empty reply";
    }
    if (log)
        log("request " + std::to_string(request.request_id()) + " (" +
            Wire::EnumNameRpcRequestPayload(request.payload_type()) + "): " + reply.summary);
    // Envelopes are queued in the reply's order, so the response goes ahead of any envelope the
    // handler added after it.
    for (Bytes& envelope : reply.envelopes)
        Notify(std::move(envelope));
}

void StandInBackEnd::RemoveFromWorld(std::string userId)
{
    // Stamped the same way as Notify, so a kick's removal comes due on the same Advance as the
    // answer queued with it.
    removals.push_back({frame + uint64_t(delay), std::move(userId)});
}

void StandInBackEnd::Notify(Bytes envelope)
{
    // Example: with delay 3 at frame 0 the stamp is 3. The entry stays queued while frame goes to
    // 1, 2 and 3, and comes out on the fourth Advance, when frame becomes 4.
    queue.push_back({frame + uint64_t(delay), std::move(envelope)});
}

std::vector<Bytes> StandInBackEnd::Advance()
{
    // The frame moves before the comparison, which is why a delay of 0 delivers on the very next
    // call.
    ++frame;
    std::vector<Bytes> due;
    std::vector<Due> later;
    // Splitting into due and later keeps queue order in both lists, so due envelopes come out in
    // the order they were queued.
    for (Due& entry : queue)
    {
        if (entry.frame < frame)
            due.push_back(std::move(entry.envelope));
        else
            later.push_back(std::move(entry));
    }
    queue = std::move(later);
    std::vector<DueRemoval> pending;
    for (DueRemoval& removal : removals)
    {
        // removed gathers users across calls until TakeRemovedUsers empties it.
        if (removal.frame < frame)
            removed.push_back(std::move(removal.userId));
        else
            pending.push_back(std::move(removal));
    }
    removals = std::move(pending);
    return due;
}

std::vector<Bytes> StandInBackEnd::Flush()
{
    // Ignores the due frames and leaves the frame count unchanged.
    std::vector<Bytes> all;
    for (Due& entry : queue)
        all.push_back(std::move(entry.envelope));
    queue.clear();
    for (DueRemoval& removal : removals)
        removed.push_back(std::move(removal.userId));
    removals.clear();
    return all;
}

Bytes ResponseEnvelope(flatbuffers::FlatBufferBuilder& builder, uint64_t requestId, Wire::RpcResponsePayload type,
                       flatbuffers::Offset<void> payload)
{
    return HostEnvelope(builder, Wire::CreateRpcResponseEnvelope(builder, requestId, type, payload));
}

Bytes EmptyResponse(const Wire::RpcRequestEnvelope& request)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    // A request and its response share their type number.
    auto type = static_cast<Wire::RpcResponsePayload>(request.payload_type());
    flatbuffers::Offset<void> payload = 0;
    // NONE carries no table. Every other type gets a table with no fields, which the server reads
    // as all defaults.
    if (type != Wire::RpcResponsePayload::NONE)
        payload = flatbuffers::Offset<void>(builder.EndTable(builder.StartTable()));
    return ResponseEnvelope(builder, request.request_id(), type, payload);
}

} // namespace Quorvale::Tools::BackEnd
