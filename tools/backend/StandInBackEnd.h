// StandInBackEnd: a back end of our own for the stand-in host and the tests. It takes the
// back-end requests a world server queues (host envelope RpcRequest), answers each from
// the in-memory stores of its services a few frames later, as a remote back end would,
// and can push notifications of its own (world events, purchases) the same way. A payload
// no service answers gets the empty response table of its kind: the server reads it as an
// answer with every field at its default.
#pragma once

#include "schema/ServerEnvelope_generated.h"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvale::Tools::BackEnd {

namespace Wire = ::fbs::realm;
using Bytes = std::vector<uint8_t>;

// What the back end sends for one request: host envelopes to push to the world, the
// response first; none leaves the request unanswered (it times out in the server).
struct Reply
{
    std::vector<Bytes> envelopes;
    // One line for the host's output: what was asked and what the answer says.
    std::string summary;
};

// The base of a service's in-memory store, one per class, made on first use.
class Store
{
public:
    Store() = default;
    virtual ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

class StandInBackEnd
{
public:
    using Handler = std::function<Reply(const Wire::RpcRequestEnvelope& request)>;

    // Answers arrive delayFrames calls of Advance after their request; 0 answers on the
    // next call.
    explicit StandInBackEnd(int delayFrames = kDefaultDelayFrames);

    static constexpr int kDefaultDelayFrames = 3;

    // The handler answers every request of the payload type from now on.
    void Handle(Wire::RpcRequestPayload type, Handler handler);
    // The store of the class S, made on first use; services keep their state in one.
    template <class S> S& GetStore()
    {
        static_assert(std::is_base_of_v<Store, S>, "a service's store derives from Store");
        std::unique_ptr<Store>& slot = stores[std::type_index(typeid(S))];
        if (!slot)
            slot = std::make_unique<S>();
        return static_cast<S&>(*slot);
    }

    // Takes one request the world queued; its answer is due after the delay.
    void Receive(const Wire::RpcRequestEnvelope& request);
    // Queues an envelope of the back end's own (a notification), due after the delay.
    void Notify(Bytes envelope);
    // The user leaves the world (a kick), due after the delay with the answer that says
    // so: the host disconnects it once that has arrived.
    void RemoveFromWorld(std::string userId);
    // One frame passes: the envelopes now due, in the order they were queued.
    std::vector<Bytes> Advance();
    // Everything queued, due or not; the users it removes are taken as well.
    std::vector<Bytes> Flush();
    // The users removed by the answers that have arrived, in order, each once.
    std::vector<std::string> TakeRemovedUsers() { return std::exchange(removed, {}); }
    // How many envelopes are queued and not yet due: answers and notifications a world
    // has not received.
    size_t Pending() const { return queue.size(); }

    void SetDelay(int frames) { delay = frames; }
    // Receives the summary line of every request answered; none by default.
    void SetLog(std::function<void(const std::string&)> sink) { log = std::move(sink); }

private:
    struct Due
    {
        uint64_t frame;
        Bytes envelope;
    };
    struct DueRemoval
    {
        uint64_t frame;
        std::string userId;
    };

    int delay;
    uint64_t frame = 0;
    std::vector<Due> queue;
    // A removal leaves with the answer that makes it.
    std::vector<DueRemoval> removals;
    std::vector<std::string> removed;
    std::map<Wire::RpcRequestPayload, Handler> handlers;
    std::unordered_map<std::type_index, std::unique_ptr<Store>> stores;
    std::function<void(const std::string&)> log;
};

// Installs the answers of every service the stand-in back end knows.
void InstallServices(StandInBackEnd& backEnd);

// Building answers. The finished bytes of a host envelope RpcResponse carrying payload
// (a table of type's kind, or 0 for none) under the request's id.
Bytes ResponseEnvelope(flatbuffers::FlatBufferBuilder& builder, uint64_t requestId, Wire::RpcResponsePayload type,
                       flatbuffers::Offset<void> payload);
// The same for a response table of the Response class, whose type number follows from it.
template <class Response>
Bytes ResponseEnvelope(flatbuffers::FlatBufferBuilder& builder, uint64_t requestId,
                       flatbuffers::Offset<Response> payload)
{
    return ResponseEnvelope(builder, requestId, Wire::RpcResponsePayloadTraits<Response>::enum_value, payload.Union());
}
// The empty response table of the request's kind under its id.
Bytes EmptyResponse(const Wire::RpcRequestEnvelope& request);
// The finished bytes of a host envelope of the member's kind.
template <class Member> Bytes HostEnvelope(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Member> member)
{
    auto type = Wire::ServerEnvelopeTypeTraits<Member>::enum_value;
    builder.Finish(Wire::CreateServerEnvelope(builder, type, member.Union()));
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// The request's payload as the table T; null when it carries another kind.
template <class T> const T* RequestPayload(const Wire::RpcRequestEnvelope& request)
{
    return request.payload_type() == Wire::RpcRequestPayloadTraits<T>::enum_value
               ? static_cast<const T*>(request.payload())
               : nullptr;
}

} // namespace Quorvale::Tools::BackEnd
