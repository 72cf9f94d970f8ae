// Fuzzes the two verifying readers: arbitrary bytes as a game message or a host
// envelope, read the way the system's handlers read them, nested messages included.
#include <cstddef>
#include <cstdint>

#include "schema/AppearanceRecords.h"
#include "schema/EnvelopeReader.h"
#include "schema/GameMessageReader.h"
#include "schema/PlayerJoinedEnvelope.h"
#include "schema/PlayerPackers.h"
#include "schema/UserRecord.h"

namespace {

using namespace Quorvale;

// Packs a user record back into a fresh builder and discards the result, so that values unpacked
// from fuzzed bytes also pass through the packer.
void Repack(const UserRecord& user)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    builder.Finish(PackUserRecord(builder, user));
}

// Declared ahead because Walk and WalkMessages call each other for nested messages.
template <class Vector>
void WalkMessages(const GameMessageReader& reader, const Vector* messages);

// Tries each message kind in turn with independent checks rather than an else chain, so every
// accessor the handlers use gets exercised.
void Walk(const GameMessageReader& reader)
{
    // Bytes the reader rejects are not touched any further.
    if (!reader.IsValid())
        return;
    if (const auto* joined = reader.As<Wire::PlayerJoined>())
    {
        // Only a record that unpacked successfully is packed again.
        if (auto user = UserRecord::UnPack(joined->user()))
            Repack(*user);
        (void)ReadPlayerRoles(joined->roles());
    }
    if (const auto* changed = reader.As<Wire::AppearanceChanged>())
    {
        (void)ClothingList::UnPack(changed->outfit());
        (void)PetData::UnPack(changed->pet());
    }
    // Scene and welcome messages carry lists of nested messages, which are walked recursively.
    if (const auto* scene = reader.As<Wire::SceneState>())
        WalkMessages(reader, scene->messages());
    if (const auto* welcome = reader.As<Wire::Welcome>())
        WalkMessages(reader, welcome->messages());
    if (const auto* text = reader.As<Wire::ChatText>())
    {
        if (text->text())
            (void)text->text()->str();
    }
    if (const auto* value = reader.As<Wire::ValueUpdate>())
    {
        // Each union accessor's result and its inner field are null-checked before the field is
        // read, so only the variant actually stored gets read.
        if (const auto* table = value->value_as_Table(); table && table->data())
            (void)table->data()->size();
        if (const auto* vector = value->value_as_Vector3(); vector && vector->value())
            (void)vector->value()->z();
    }
    if (const auto* info = reader.As<Wire::WorldInfo>(); info && info->info())
    {
        WorldInstanceData data;
        ReadWorldInstanceData(info->info(), data);
    }
}

template <class Vector>
void WalkMessages(const GameMessageReader& reader, const Vector* messages)
{
    // A list that the table does not store comes back null.
    if (!messages)
        return;
    // Each element gets its own reader from Nested and is then walked like a top-level message.
    for (const auto* nested : *messages)
        Walk(reader.Nested(nested));
}

// Envelopes that wrap a game message hand it to Walk, so game messages are also reached through
// the envelope path.
void WalkEnvelope(const EnvelopeReader& reader)
{
    if (const auto* join = reader.As<Wire::PlayerJoinedEnvelope>())
        (void)PlayerJoinedEnvelope::UnPack(join);
    if (const auto* client = reader.As<Wire::ClientMessage>())
        Walk(reader.Message(client->message()));
    if (const auto* forward = reader.As<Wire::ForwardToPlayers>())
        Walk(reader.Message(forward->message()));
    if (const auto* outfit = reader.As<Wire::OutfitUpdateData>())
        (void)OutfitUpdateData::UnPack(outfit);
    if (const auto* response = reader.As<Wire::RpcResponseEnvelope>())
        (void)EnvelopeReader::Payload<Wire::rpc::http::ExecuteHTTPResponse>(response);
    if (const auto* payment = reader.As<Wire::PaymentEnvelope>(); payment && payment->purchase())
    {
        if (payment->purchase()->user_id())
            (void)payment->purchase()->user_id()->str();
    }
    if (const auto* data = reader.As<Wire::PlayerDataChangedEnvelope>())
        (void)ReadPlayerRoles(data->roles());
    if (const auto* instance = reader.As<Wire::WorldInstanceEnvelope>(); instance && instance->info())
    {
        WorldInstanceData info;
        ReadWorldInstanceData(instance->info(), info);
    }
}

} // namespace

// Every input goes to both readers, since the same bytes may parse as either kind; libFuzzer
// expects a return of 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Walk(GameMessageReader(data, size));
    WalkEnvelope(EnvelopeReader(data, size));
    return 0;
}
