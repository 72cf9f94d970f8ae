// Records of animated instances built the way the host builds them: every array
// owned here, every pointer of the records bound to it.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "kernels/JobRecords.h"

namespace Quorvale::Kernels::Testing {

constexpr float Frame = 0.033333335f;

Matrix3 IdentityMatrix();

// The tracks and keys behind one TrackSet record.
struct TrackSetData
{
    std::vector<ChannelTrack> tracks;
    std::vector<Keyframe> keys;

    // A track over (frame, value) keys.
    TrackSetData& Add(uint16_t channel, const std::vector<std::pair<int, float>>& frameValues);
    // A track whose channel or keys are given as they stand.
    TrackSetData& AddRaw(ChannelTrack track);
    void BindTo(TrackSet& set);
};

// One animated instance with its bones, players, shared track sets and slots.
// Bone b's parent is b - 1; slot i owns source indices 10i, 10i+1, 10i+2.
class SkeletonFixture
{
public:
    SkeletonFixture(int boneCount, int playerCount = 1, int slotCount = 0, int sharedSetCount = 0);
    SkeletonFixture(const SkeletonFixture&) = delete;
    SkeletonFixture& operator=(const SkeletonFixture&) = delete;

    // The instance with every pointer bound; call again after adding tracks.
    AnimatedInstance& Instance();
    // The skinning buffer, with the identity in the matrix before it.
    Matrix3* Buffer() { return buffer.data() + 1; }

    BoneRecord& Bone(int b) { return bones[b]; }
    AnimationPlayer& Player(int p) { return players[p]; }
    SharedTrackSet& Shared(int s) { return sharedSets[s]; }
    int SharedSetCount() const { return static_cast<int>(sharedSets.size()); }
    SlotRecord& Slot(int i) { return slots[i]; }
    SlotAnimation& SlotAnim(int i) { return slotAnimations[i]; }

    TrackSetData& ClipA(int b) { return clipA[b]; }
    TrackSetData& ClipB(int b) { return clipB[b]; }
    TrackSetData& SharedTracks(int s) { return sharedTracks[s]; }
    void SetOrderTrack(int slot, const std::vector<std::pair<int, int32_t>>& frameValues);
    void SetVisibilityTrack(int slot, const std::vector<std::pair<int, int32_t>>& frameValues);

    // Every byte the kernels may write, with the pointers left out: equal
    // snapshots mean two runs computed the same thing.
    std::vector<uint8_t> Snapshot() const;

    std::vector<Matrix3> worldMatrices;
    std::vector<uint16_t> order;
    std::vector<uint16_t> sourceIndices;
    std::vector<uint16_t> outputIndices;
    DrawOrderData drawOrder{};

private:
    SlotTrackHeader AppendSlotKeys(int slot, const std::vector<std::pair<int, int32_t>>& frameValues);

    std::vector<BoneRecord> bones;
    std::vector<AnimationPlayer> players;
    std::vector<SharedTrackSet> sharedSets;
    std::vector<SlotRecord> slots;
    std::vector<SlotAnimation> slotAnimations;
    std::vector<std::vector<Keyframe>> slotKeys;
    std::vector<SlotTrackHeader> orderTracks;
    std::vector<SlotTrackHeader> visibilityTracks;
    std::map<int, TrackSetData> clipA;
    std::map<int, TrackSetData> clipB;
    std::map<int, TrackSetData> sharedTracks;
    std::vector<Matrix3> buffer;
    AnimatedInstance instance{};
};

// A skeleton with random clips, blends, mirroring, springs and slot tracks. The
// same seed builds the same skeleton.
void FillRandom(SkeletonFixture& skeleton, uint32_t seed);
// Replaces about one float input in eight with a NaN (either sign, quiet or
// signalling, random payload) or an infinity. The same seed picks the same values.
void SprinkleNaNsAndInfinities(SkeletonFixture& skeleton, uint32_t seed);
int RandomBoneCount(uint32_t seed);

} // namespace Quorvale::Kernels::Testing
