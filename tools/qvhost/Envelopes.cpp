// Envelopes: building with the generated create functions, reading behind the verifiers.
#include "tools/qvhost/Envelopes.h"

namespace Quorvale::Tools {
namespace {

constexpr size_t kBuilderSize = 1024;
// A nested message is placed at the strictest alignment of any scalar in its tables
// (64-bit fields), so the server can verify it where it lies.
constexpr size_t kNestedAlignment = 8;

// The returned bytes are a copy, because the builder owns its buffer and goes away with the
// caller's scope.
Bytes Finish(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<void> root)
{
    builder.Finish(root);
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

template <class Member>
Bytes FinishEnvelope(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Member> member)
{
    // The union tag comes from the generated traits of the member's table type, so the envelope's
    // type always matches the member passed in; a type that is no member of the union does not
    // compile.
    auto type = Wire::ServerEnvelopeTypeTraits<Member>::enum_value;
    return Finish(builder, Wire::CreateServerEnvelope(builder, type, member.Union()).Union());
}

template <class Member> Bytes FinishMessage(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Member> member)
{
    // The game message's tag is chosen the same way, from the member type the caller built.
    auto type = Wire::GameMessageTypeTraits<Member>::enum_value;
    return Finish(builder, Wire::CreateGameMessage(builder, type, member.Union()).Union());
}

// Each item in its own colour, numbered from 1 in the order worn.
flatbuffers::Offset<Wire::ClothingListTable> ClothingList(flatbuffers::FlatBufferBuilder& builder,
                                                          const std::vector<std::string>& ids)
{
    std::vector<flatbuffers::Offset<Wire::ClothingEntryTable>> entries;
    // The colour counts up once per item, so three items worn get colours 1, 2 and 3.
    int8_t color = 1;
    for (const std::string& id : ids)
        entries.push_back(Wire::CreateClothingEntryTable(builder, builder.CreateString(id), 0, color++));
    // Every entry is finished before the vector is made, because FlatBuffers lets no other object
    // be built while a table or vector is under construction.
    return Wire::CreateClothingListTable(builder, builder.CreateVector(entries));
}

flatbuffers::Offset<Wire::PetDataTable> Pet(flatbuffers::FlatBufferBuilder& builder, const Appearance& appearance)
{
    // A null offset means no pet: add_pet in PlayerJoinedEnvelope skips a null offset, so the user
    // table carries no pet field.
    if (appearance.petSkeletonId.empty())
        return 0;
    // The strings and the appearance table are made before the PetDataTableBuilder starts, for the
    // same nesting rule.
    auto details = Wire::CreatePetAppearanceTable(builder, builder.CreateString(appearance.petId),
                                                  builder.CreateString(appearance.petName));
    auto skeleton = builder.CreateString(appearance.petSkeletonId);
    Wire::PetDataTableBuilder pet(builder);
    pet.add_skeleton_id(skeleton);
    pet.add_appearance(details);
    return pet.Finish();
}

} // namespace

Bytes PlayerJoinedEnvelope(uint32_t playerId, const std::string& userId, const std::string& name,
                           const Appearance& appearance)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    // All of the user's strings and sub-tables are made first, and the UserTableBuilder starts
    // only afterwards.
    auto id = builder.CreateString(userId);
    auto userName = builder.CreateString(name);
    auto outfit = ClothingList(builder, appearance.clothing);
    auto pet = Pet(builder, appearance);
    Wire::UserTableBuilder user(builder);
    user.add_id(id);
    user.add_name(userName);
    user.add_outfit(outfit);
    user.add_pet(pet);
    auto userTable = user.Finish();
    return FinishEnvelope(builder, Wire::CreatePlayerJoinedEnvelope(builder, playerId, userTable));
}

Bytes PlayerLeftEnvelope(uint32_t playerId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    return FinishEnvelope(builder, Wire::CreatePlayerLeftEnvelope(builder, playerId));
}

Bytes ClientMessageEnvelope(uint32_t senderId, const Bytes& gameMessage)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    // The vector's data is aligned to 8 bytes, so the nested message can be verified where it lies
    // within the envelope.
    builder.ForceVectorAlignment(gameMessage.size(), 1, kNestedAlignment);
    auto bytes = builder.CreateVector(gameMessage);
    auto message = Wire::CreateMessageBytes(builder, bytes);
    return FinishEnvelope(builder, Wire::CreateClientMessage(builder, senderId, message));
}

Bytes SceneLoadedMessage(const Wire::Id96Table* sceneId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    // This stays null when there is no scene id, so SceneLoaded is sent without an id field.
    flatbuffers::Offset<Wire::Id96Table> id = 0;
    if (sceneId != nullptr)
        id = Wire::CreateId96Table(builder, sceneId->word0(), sceneId->word1(), sceneId->word2());
    return FinishMessage(builder, Wire::CreateSceneLoaded(builder, id));
}

Bytes ChatTextMessage(const std::string& text, uint64_t channelId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderSize);
    return FinishMessage(builder, Wire::CreateChatText(builder, builder.CreateString(text), channelId));
}

const Wire::ServerEnvelope* ReadEnvelope(const Bytes& bytes)
{
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    // The root is returned only after verification succeeds, so malformed, truncated or empty
    // bytes give null.
    return Wire::VerifyServerEnvelopeBuffer(verifier) ? Wire::GetServerEnvelope(bytes.data()) : nullptr;
}

const Wire::GameMessage* ReadGameMessage(const Bytes& bytes)
{
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    return Wire::VerifyGameMessageBuffer(verifier) ? Wire::GetGameMessage(bytes.data()) : nullptr;
}

Bytes NestedBytes(const Wire::MessageBytes* nested)
{
    // A missing wrapper or vector gives empty bytes, and these then fail ReadGameMessage's
    // verification.
    if (nested == nullptr || nested->bytes() == nullptr)
        return {};
    const flatbuffers::Vector<uint8_t>& bytes = *nested->bytes();
    // The bytes are copied into a vector of their own, so they can be verified and read after the
    // envelope's buffer is gone.
    return Bytes(bytes.begin(), bytes.end());
}

Bytes ForwardedBytes(const Wire::ForwardToPlayers& forward)
{
    return NestedBytes(forward.message());
}

} // namespace Quorvale::Tools
