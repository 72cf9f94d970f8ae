// The stand-in back end's world-event answers.
#include "tools/backend/WorldEventAnswers.h"

#include <string>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace Events = Wire::rpc::events;

// Initial builder capacity; the event builder adds the payload's size to it.
constexpr size_t kBuilderSize = 256;

// The event accepted, then the event itself delivered back as a world would receive it:
// the payload's value stream as it came, no flag.
Reply AnswerEmit(const Wire::RpcRequestEnvelope& request)
{
    const auto* table = RequestPayload<Events::EmitWorldEventRequest>(request);
    Reply reply;
    flatbuffers::FlatBufferBuilder answer(kBuilderSize);
    // The response goes first and is added before any check, so even a nameless event is accepted.
    // The delivered event, when there is one, follows as the second envelope.
    reply.envelopes.push_back(
        ResponseEnvelope(answer, request.request_id(), Events::CreateEmitWorldEventResponse(answer)));
    if (table == nullptr || table->event_name() == nullptr)
    {
        reply.summary = "EmitWorldEvent without a name: accepted, not delivered";
        return reply;
    }
    std::string name = table->event_name()->str();
    size_t bytes = table->payload() != nullptr ? table->payload()->size() : 0;
    // Sized to hold the copied payload without growing.
    flatbuffers::FlatBufferBuilder event(kBuilderSize + bytes);
    // The payload bytes are copied as they came. A missing payload gives a null offset, not an
    // empty vector.
    auto payload = table->payload() != nullptr ? event.CreateVector(table->payload()->data(), bytes)
                                               : flatbuffers::Offset<flatbuffers::Vector<uint8_t>>();
    reply.envelopes.push_back(HostEnvelope(event, Wire::CreateWorldEventEnvelope(event, event.CreateString(name), payload)));

    reply.summary = "EmitWorldEvent \"" + name + "\" (" + std::to_string(bytes) + " payload bytes";
    // Targets count only in the summary; the event is delivered back to this world whatever they
    // name.
    if (table->targets() != nullptr)
    {
        size_t count = table->targets()->targets() != nullptr ? table->targets()->targets()->size() : 0;
        reply.summary += ", " + std::to_string(count) + " targets";
    }
    reply.summary += "): accepted, delivered back to this world";
    return reply;
}

} // namespace

void InstallWorldEvents(StandInBackEnd& backEnd)
{
    // World events keep no state, so this handler is installed without a store.
    backEnd.Handle(Wire::RpcRequestPayload::EmitWorldEvent, AnswerEmit);
}

} // namespace Quorvale::Tools::BackEnd
