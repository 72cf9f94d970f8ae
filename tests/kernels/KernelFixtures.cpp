// Builders of animated-instance records for the kernel tests and benchmarks.
#include "KernelFixtures.h"

#include <algorithm>
#include <cstring>

namespace Quorvale::Kernels::Testing {

// Builds the records an animated instance needs and owns every array they point into.
// SkeletonFixture's constructor fills a default skeleton: a chain of bones, identity matrices,
// one-second clocks and slots with ten source indices each. Instance() rebinds every pointer into
// the owned vectors and maps, so it must run again after tracks or slot keys are added; FillRandom
// and SprinkleNaNsAndInfinities both end that way. Snapshot() turns everything a kernel may write
// into bytes with the pointers nulled, so two fixtures built from the same seed compare equal
// until their runs differ.
Matrix3 IdentityMatrix()
{
    return Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

TrackSetData& TrackSetData::Add(uint16_t channel, const std::vector<std::pair<int, float>>& frameValues)
{
    // The track's first key is the key count before this call, so all tracks of one set index into
    // the shared keys vector; both counts are cut to 16 bits, wrapping past 65535.
    ChannelTrack track{channel, static_cast<uint16_t>(keys.size()), static_cast<uint16_t>(frameValues.size())};
    for (const auto& [frame, value] : frameValues)
    {
        Keyframe key{};
        key.value = value;
        key.frame = static_cast<uint16_t>(frame);
        keys.push_back(key);
    }
    tracks.push_back(track);
    return *this;
}

// No keys are added: the track's first index and count refer to whatever keys already holds, even
// when they run past its end.
TrackSetData& TrackSetData::AddRaw(ChannelTrack track)
{
    tracks.push_back(track);
    return *this;
}

// The pointers are into vectors that grow as tracks and keys are added, so a set bound before a
// later Add may point at freed storage; Instance() calls this again for that reason. Setting
// present marks the set as in use even when it has no tracks.
void TrackSetData::BindTo(TrackSet& set)
{
    set.present = 1;
    set.tracks = tracks.data();
    set.trackCount = static_cast<int32_t>(tracks.size());
    set.keys = keys.data();
}

// The buffer gets one matrix more than there are bones: entry 0 holds the identity and Buffer()
// starts at entry 1, so with 3 bones the buffer holds 4 matrices and Buffer()[0..2] are the bones.
SkeletonFixture::SkeletonFixture(int boneCount, int playerCount, int slotCount, int sharedSetCount)
    : worldMatrices(boneCount)
    , order(slotCount)
    , sourceIndices(static_cast<size_t>(slotCount) * 10)
    , outputIndices(static_cast<size_t>(slotCount) * 10 + 1, 0xEEEE)
    , bones(boneCount)
    , players(playerCount)
    , sharedSets(sharedSetCount)
    , slots(slotCount)
    , slotAnimations(slotCount)
    , slotKeys(slotCount)
    , orderTracks(slotCount)
    , visibilityTracks(slotCount)
    , buffer(static_cast<size_t>(boneCount) + 1)
{
    buffer[0] = IdentityMatrix();
    instance.rootMatrix = IdentityMatrix();
    instance.mirrorGroup = -1;
    for (int b = 0; b < boneCount; ++b)
    {
        BoneRecord& bone = bones[b];
        // Bone 0 gets -1 and each later bone hangs from the one before it, so every parent index
        // is below its child's.
        bone.parent = b - 1;
        bone.bindMatrix = IdentityMatrix();
        const float setup[ChannelCount] = {0, 0, 1, 1, 0, 0, 0, 0};
        std::memcpy(bone.setup, setup, sizeof(setup));
        bone.scaleFactor1 = 1;
        bone.scaleFactor2 = 1;
    }
    for (AnimationPlayer& player : players)
    {
        player.weight = 1;
        for (ClipClock* clock : {&player.clockA, &player.clockB})
        {
            clock->speed = 1;
            clock->frameCount = 30;
            clock->loopMode = 1;
            clock->rootLastFrame = 0xFFFF;
        }
    }
    for (int i = 0; i < slotCount; ++i)
    {
        SlotRecord& slot = slots[i];
        // Slot i covers source indices 10i to 10i+9, each holding its own position, and draws its
        // first 3; slot 2 starts at 20.
        slot.order = slot.setupOrder = i;
        slot.visible = slot.setupVisible = 1;
        slot.firstIndex = 10 * i;
        slot.indexCount = 3;
        order[i] = static_cast<uint16_t>(i);
        for (int k = 0; k < 10; ++k)
            sourceIndices[10 * i + k] = static_cast<uint16_t>(10 * i + k);
    }
}

// Only map entries that exist are bound, and ClipA, ClipB and SharedTracks create an empty entry
// on first call through std::map's operator[], which BindTo then marks present.
AnimatedInstance& SkeletonFixture::Instance()
{
    for (auto& [b, data] : clipA)
        data.BindTo(bones[b].clipA);
    for (auto& [b, data] : clipB)
        data.BindTo(bones[b].clipB);
    for (auto& [s, data] : sharedTracks)
        data.BindTo(sharedSets[s].tracks);
    // Slot keys are rebound because AppendSlotKeys may have moved the per-slot key vectors.
    for (size_t i = 0; i < slotAnimations.size(); ++i)
        slotAnimations[i].keys = slotKeys[i].data();

    drawOrder.slots = slots.data();
    drawOrder.slotCount = static_cast<int32_t>(slots.size());
    drawOrder.order = order.data();
    drawOrder.sourceIndices = sourceIndices.data();
    drawOrder.outputIndices = outputIndices.data();

    instance.bones = bones.data();
    instance.boneCount = static_cast<int32_t>(bones.size());
    instance.sharedTrackSets = sharedSets.data();
    instance.slotAnimations = slotAnimations.data();
    instance.players = players.data();
    instance.playerCount = static_cast<int32_t>(players.size());
    instance.worldMatrices = worldMatrices.data();
    instance.drawOrder = &drawOrder;
    // A copy of the returned record carries the same pointers, so a kernel run on the copy still
    // writes into this fixture's arrays.
    return instance;
}

SlotTrackHeader SkeletonFixture::AppendSlotKeys(int slot, const std::vector<std::pair<int, int32_t>>& frameValues)
{
    std::vector<Keyframe>& keys = slotKeys[slot];
    // Order and visibility keys of one slot share one vector, so the second track starts after the
    // first: an order track of 3 keys then a visibility track of 2 give headers {0, 3} and {3, 2}.
    SlotTrackHeader header{static_cast<uint16_t>(keys.size()), static_cast<uint16_t>(frameValues.size())};
    for (const auto& [frame, value] : frameValues)
    {
        Keyframe key{};
        key.intValue = value;
        key.frame = static_cast<uint16_t>(frame);
        keys.push_back(key);
    }
    return header;
}

void SkeletonFixture::SetOrderTrack(int slot, const std::vector<std::pair<int, int32_t>>& frameValues)
{
    orderTracks[slot] = AppendSlotKeys(slot, frameValues);
    // orderTracks is sized once in the constructor and never grows, so this pointer stays valid;
    // calling again appends new keys and leaves the old ones behind.
    slotAnimations[slot].orderTrack = &orderTracks[slot];
}

void SkeletonFixture::SetVisibilityTrack(int slot, const std::vector<std::pair<int, int32_t>>& frameValues)
{
    visibilityTracks[slot] = AppendSlotKeys(slot, frameValues);
    slotAnimations[slot].visibilityTrack = &visibilityTracks[slot];
}

namespace {

template <typename Record> void Append(std::vector<uint8_t>& bytes, const Record& record)
{
    // Copies the record's whole object representation, padding included.
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), p, p + sizeof(Record));
}

template <typename Record> void AppendAll(std::vector<uint8_t>& bytes, const std::vector<Record>& records)
{
    for (const Record& record : records)
        Append(bytes, record);
}

void ClearPointers(TrackSet& set)
{
    set.tracks = nullptr;
    set.keys = nullptr;
}

} // namespace

std::vector<uint8_t> SkeletonFixture::Snapshot() const
{
    std::vector<uint8_t> bytes;
    // Each record is copied by value, so nulling its pointers leaves the fixture untouched; the
    // pointers differ between two fixtures anyway because each owns its arrays.
    for (BoneRecord bone : bones)
    {
        ClearPointers(bone.clipA);
        ClearPointers(bone.clipB);
        Append(bytes, bone);
    }
    for (SharedTrackSet set : sharedSets)
    {
        ClearPointers(set.tracks);
        Append(bytes, set);
    }
    for (SlotAnimation animation : slotAnimations)
    {
        animation.visibilityTrack = nullptr;
        animation.orderTrack = nullptr;
        animation.keys = nullptr;
        Append(bytes, animation);
    }
    AppendAll(bytes, players);
    AppendAll(bytes, slots);
    AppendAll(bytes, worldMatrices);
    // The buffer's leading identity entry is included along with every bone's matrix.
    AppendAll(bytes, buffer);
    AppendAll(bytes, order);
    AppendAll(bytes, outputIndices);
    Append(bytes, drawOrder.outputIndexCount);
    Append(bytes, drawOrder.changed);
    return bytes;
}

int RandomBoneCount(uint32_t seed)
{
    // The product wraps modulo 2^32 before the modulo 40, giving 1 to 40 bones; seed 1 gives
    // 2654435761 % 40 = 1, so 2 bones.
    return 1 + static_cast<int>(seed * 2654435761u % 40u);
}

namespace {

struct Random
{
    std::mt19937 engine;
    // The engine's sequence is fixed by the standard, but the distributions' algorithms are up to
    // the standard library, so equal seeds give equal skeletons within one library.
    float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(engine); }
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(engine); }
};

void FillRandomTracks(TrackSetData& data, Random& random)
{
    // One to five tracks of two to six keys, the first key on frame 0 to 3.
    int trackCount = random.Int(1, 5);
    for (int t = 0; t < trackCount; ++t)
    {
        std::vector<std::pair<int, float>> keys;
        int frame = random.Int(0, 3);
        int keyCount = random.Int(2, 6);
        for (int k = 0; k < keyCount; ++k)
        {
            // Half the values spread over a wide range, half stay small.
            float value = random.Int(0, 1) ? random.Uniform(-400, 400) : random.Uniform(-2, 2);
            keys.emplace_back(frame, value);
            // Now and then two keys on one frame.
            frame += (k + 2 < keyCount && random.Chance(0.15)) ? 0 : random.Int(1, 12);
        }
        // Any channel below ChannelCount, so no track is out of range, though two tracks may share
        // a channel.
        data.Add(static_cast<uint16_t>(random.Int(0, ChannelCount - 1)), keys);
    }
}

} // namespace

void FillRandom(SkeletonFixture& skeleton, uint32_t seed)
{
    Random random{std::mt19937(seed)};
    // Binding first gives the player and bone counts; every draw from 0 to playerCount - 1 needs
    // at least one player.
    AnimatedInstance& instance = skeleton.Instance();
    int playerCount = instance.playerCount;
    instance.mirrorGroup = random.Int(0, 2);
    for (int k = 0; k < 9; ++k)
        instance.rootMatrix.m[k] = random.Uniform(-2, 2);

    for (int p = 0; p < playerCount; ++p)
    {
        AnimationPlayer& player = skeleton.Player(p);
        player.weight = random.Uniform(0, 1);
        for (ClipClock* clock : {&player.clockA, &player.clockB})
        {
            // One clock in ten gets no frames at all.
            clock->frameCount = static_cast<uint16_t>(random.Chance(0.1) ? 0 : random.Int(5, 90));
            clock->loopMode = static_cast<int16_t>(random.Int(0, 1));
            clock->speed = random.Uniform(-1.5f, 2.5f);
            clock->time = random.Uniform(0, 3);
            clock->rootMotion = static_cast<int16_t>(random.Int(0, 1));
        }
    }
    for (int s = 0; s < skeleton.SharedSetCount(); ++s)
    {
        skeleton.Shared(s).player = random.Int(0, playerCount - 1);
        FillRandomTracks(skeleton.SharedTracks(s), random);
    }
    for (int b = 0; b < instance.boneCount; ++b)
    {
        BoneRecord& bone = skeleton.Bone(b);
        // Parents are drawn below the bone's own index or -1, keeping the chain's order.
        bone.parent = b == 0 ? -1 : random.Int(-1, b - 1);
        bone.group = random.Int(0, 2);
        bone.player = random.Int(0, playerCount - 1);
        for (int k = 0; k < 9; ++k)
            bone.bindMatrix.m[k] = random.Uniform(-2, 2);
        for (float& value : bone.setup)
            value = random.Uniform(-3, 3);
        bone.scaleFactor1 = random.Uniform(0.5f, 1.5f);
        bone.scaleFactor2 = random.Uniform(0.5f, 1.5f);
        bone.channelMask = static_cast<uint8_t>(random.Chance(0.3) ? random.Int(0, 255) : 0);
        if (skeleton.SharedSetCount() > 0 && random.Chance(0.4))
            bone.baseSet = random.Int(1, skeleton.SharedSetCount());
        if (random.Chance(0.8))
            FillRandomTracks(skeleton.ClipA(b), random);
        if (random.Chance(0.6))
            FillRandomTracks(skeleton.ClipB(b), random);
        if (random.Chance(0.4))
        {
            bone.spring = 1;
            bone.springLength = random.Uniform(0.5f, 3);
            bone.springLimit[0] = random.Uniform(0.1f, 2);
            bone.springLimit[1] = random.Uniform(0.1f, 2);
            bone.springStiffness = random.Uniform(1, 60);
            bone.springDamping = random.Uniform(0, 10);
            bone.springAngleLimit = random.Uniform(5, 90);
            bone.springAngularStiffness = random.Uniform(1, 60);
            bone.springAngularDamping = random.Uniform(0, 10);
            bone.springContinuity = random.Uniform(0, 1);
            bone.springVelocity[0] = random.Uniform(-3, 3);
            bone.springAngularVelocity = random.Uniform(-30, 30);
        }
    }
    for (int i = 0; i < instance.drawOrder->slotCount; ++i)
    {
        SlotRecord& slot = skeleton.Slot(i);
        slot.setupOrder = random.Int(-3, 3);
        slot.setupSubOrder = static_cast<uint32_t>(random.Int(0, 3));
        slot.orderTrackSetsSubOrder = random.Int(0, 1);
        slot.setupVisible = random.Int(0, 1);
        slot.indexCount = random.Int(0, 10);
        SlotAnimation& animation = skeleton.SlotAnim(i);
        animation.animated = random.Chance(0.8) ? 1 : 0;
        animation.player = random.Int(0, playerCount - 1);
        if (random.Chance(0.7))
            skeleton.SetOrderTrack(i,
                                   {{0, random.Int(-4, 4)},
                                    {random.Int(1, 20), random.Int(-4, 4)},
                                    {random.Int(21, 40), random.Int(-4, 4)}});
        if (random.Chance(0.7))
            skeleton.SetVisibilityTrack(i, {{0, random.Int(0, 1)}, {random.Int(1, 30), random.Int(0, 1)}});
    }
    // The same engine shuffles, so the same seed gives the same draw order.
    std::shuffle(skeleton.order.begin(), skeleton.order.end(), random.engine);
    // Rebinds the clips and slot keys added above.
    skeleton.Instance();
}

namespace {

// A float special value: infinities, and NaNs whose sign, quiet bit and payload vary.
float SpecialValue(Random& random)
{
    // Exponent bits all set with a zero mantissa is infinity; three draws in ten set mantissa bits
    // to make a NaN.
    uint32_t bits = 0x7F800000u;
    if (random.Chance(0.7))
    {
        // Quiet or signalling; a signalling NaN needs a payload bit other than the quiet one.
        uint32_t payload = static_cast<uint32_t>(random.Int(0, 0x3FFFFF));
        // Without the quiet bit a zero payload would leave infinity, so 1 is used instead to keep
        // a signalling NaN.
        bits |= random.Chance(0.5) ? 0x400000u | payload : (payload == 0 ? 1u : payload);
    }
    if (random.Chance(0.5))
        bits |= 0x80000000u;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void MaybeSprinkle(float& value, Random& random)
{
    // One value in eight is replaced.
    if (random.Chance(0.125))
        value = SpecialValue(random);
}

void SprinkleKeys(TrackSetData& data, Random& random)
{
    for (Keyframe& key : data.keys)
        MaybeSprinkle(key.value, random);
}

} // namespace

void SprinkleNaNsAndInfinities(SkeletonFixture& skeleton, uint32_t seed)
{
    // The seed is mixed so this stream differs from the one FillRandom drew with the same seed.
    Random random{std::mt19937(seed ^ 0x5EEDu)};
    AnimatedInstance& instance = skeleton.Instance();
    for (float& value : instance.rootMatrix.m)
        MaybeSprinkle(value, random);
    for (int p = 0; p < instance.playerCount; ++p)
    {
        AnimationPlayer& player = skeleton.Player(p);
        MaybeSprinkle(player.weight, random);
        for (ClipClock* clock : {&player.clockA, &player.clockB})
        {
            MaybeSprinkle(clock->speed, random);
            MaybeSprinkle(clock->time, random);
        }
    }
    for (int s = 0; s < skeleton.SharedSetCount(); ++s)
        SprinkleKeys(skeleton.SharedTracks(s), random);
    for (int b = 0; b < instance.boneCount; ++b)
    {
        BoneRecord& bone = skeleton.Bone(b);
        for (float& value : bone.bindMatrix.m)
            MaybeSprinkle(value, random);
        for (float& value : bone.setup)
            MaybeSprinkle(value, random);
        for (float* value : {&bone.scaleFactor1,
                             &bone.scaleFactor2,
                             &bone.springLength,
                             &bone.springLimit[0],
                             &bone.springLimit[1],
                             &bone.springStiffness,
                             &bone.springDamping,
                             &bone.springAngleLimit,
                             &bone.springAngularStiffness,
                             &bone.springAngularDamping,
                             &bone.springContinuity,
                             &bone.springVelocity[0],
                             &bone.springAngularVelocity})
            MaybeSprinkle(*value, random);
        // Only clips the skeleton has: asking for another would add an empty one.
        if (bone.clipA.present != 0)
            SprinkleKeys(skeleton.ClipA(b), random);
        if (bone.clipB.present != 0)
            SprinkleKeys(skeleton.ClipB(b), random);
    }
    // Rebinds after the changes so the instance's pointers match the owned arrays.
    skeleton.Instance();
}

} // namespace Quorvale::Kernels::Testing
