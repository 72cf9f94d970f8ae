// Binary records shared with the game host. The host owns and fills them; the
// kernels read and write them in place. Every size and offset is fixed: the host
// was compiled against exactly this layout. Bytes named notRead belong to the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvale::Kernels {

// 3 x 3 float matrix in column order: column k at m[3k .. 3k+2]; column 2 is the
// translation, so (x, y) maps to x * column0 + y * column1 + column2.
struct Matrix3
{
    // Column order puts the translation in m[6], m[7], with m[8] left at 1 by Identity(). For
    // example, with column0 = (2, 0), column1 = (0, 2) and column2 = (5, 1), the point (3, 4) maps
    // to 3 * (2, 0) + 4 * (0, 2) + (5, 1) = (11, 9).
    float m[9];
};

// The 40-byte clock has host-owned gaps at 8, 26 and 34. The frame fields are uint16, so frame
// numbers range from 0 to 65535.
struct ClipClock
{
    float time;
    float speed;
    uint8_t notRead8[8];
    uint16_t frame;
    uint16_t previousFrame;
    uint16_t frameCount;
    int16_t loopMode;
    int16_t rootMotion;
    uint8_t notRead26[2];
    float rootDistance;
    uint16_t rootLastFrame;
    uint8_t notRead34[2];
    float rootDelta;
};

// clockB starts right after clockA, at 4 + 40 = 44, because a ClipClock needs only 4-byte
// alignment. The whole player is therefore 4 + 2 * 40 = 84 bytes.
struct AnimationPlayer
{
    float weight;
    ClipClock clockA;
    ClipClock clockB;
};

// Remembered keyframe segment of one track: playing forward costs one comparison.
struct SegmentCache
{
    int32_t segment;
    int32_t next;
    // The frame bounds are uint16, like the clock's frame fields.
    uint16_t startFrame;
    uint16_t endFrame;
};

// Every field is a uint16, so the struct has no padding. An array of tracks advances 6 bytes per
// entry.
struct ChannelTrack
{
    uint16_t channel;
    uint16_t firstKey;
    uint16_t keyCount;
};

// Bone tracks hold float values, slot tracks int32 values.
struct Keyframe
{
    // value and intValue occupy the same four bytes at offset 0. Reading the member of the other
    // kind reinterprets the bits; it does not convert the number.
    union
    {
        float value;
        int32_t intValue;
    };
    uint16_t frame;
    uint16_t padding;
};

// This constant sizes both TrackSet::cache and BoneRecord::setup. Changing it moves every later
// offset in both records.
constexpr int ChannelCount = 8;

// The 4-byte gaps at 4 and 20 align the pointers that follow to 8 bytes. The static_asserts below
// rely on this with 8-byte pointers.
struct TrackSet
{
    int32_t present;
    uint8_t notRead4[4];
    ChannelTrack* tracks;
    int32_t trackCount;
    uint8_t notRead20[4];
    Keyframe* keys;
    uint8_t notRead32[8];
    // ChannelCacheEntry returns the address of cache[channel] without reading it: the set's
    // address + 40 + 12 * channel. For example, channel 3 lands 76 bytes into the set.
    SegmentCache cache[ChannelCount];
};

struct SharedTrackSet
{
    uint8_t notRead0[4];
    int32_t player;
    // The embedded TrackSet starts at 8, after two 4-byte fields, so its pointers keep their
    // 8-byte alignment.
    TrackSet tracks;
};

// BoneRecord is 472 bytes, and two whole 136-byte TrackSets make up most of it.
struct BoneRecord
{
    uint8_t notRead0[8];
    int32_t group;
    uint8_t notRead12[4];
    int32_t parent;
    Matrix3 bindMatrix;
    float setup[ChannelCount];
    float scaleFactor1;
    float springLength;
    float spring;
    uint8_t notRead100[8];
    float springLimit[2];
    float springStiffness;
    float springDamping;
    uint8_t notRead124[4];
    float springAngleLimit;
    float springAngularStiffness;
    float springAngularDamping;
    uint8_t notRead140[4];
    float scaleFactor2;
    uint8_t notRead148[4];
    int32_t player;
    uint8_t notRead156[4];
    TrackSet clipA;
    TrackSet clipB;
    int32_t baseSet;
    uint8_t channelMask;
    uint8_t notRead437[3];
    float springContinuity;
    float springPoint[2];
    float springVelocity[2];
    float springAngle;
    float springAngularVelocity;
    uint8_t notRead468[4];
};

struct SlotTrackHeader
{
    uint16_t firstKey;
    uint16_t keyCount;
};

// The 116-byte host gap at 12 pushes visibilityTrack to offset 128. Each slot track has its own
// SegmentCache, so the two tracks remember their segments independently.
struct SlotAnimation
{
    uint8_t notRead0[4];
    int32_t animated;
    int32_t player;
    uint8_t notRead12[116];
    SlotTrackHeader* visibilityTrack;
    SlotTrackHeader* orderTrack;
    Keyframe* keys;
    uint8_t notRead152[8];
    SegmentCache visibilityCache;
    SegmentCache orderCache;
    uint8_t notRead184[16];
};

struct SlotRecord
{
    uint8_t notRead0[4];
    int32_t order;
    int32_t setupOrder;
    uint32_t subOrder;
    uint32_t setupSubOrder;
    int32_t orderTrackSetsSubOrder;
    int32_t visible;
    int32_t setupVisible;
    int32_t firstIndex;
    int32_t indexCount;
};

// Every pointer is followed by an 8-byte host gap, which places the pointers at 0, 16, 32 and 48.
struct DrawOrderData
{
    SlotRecord* slots;
    int32_t slotCount;
    uint8_t notRead12[4];
    uint16_t* order;
    uint8_t notRead24[8];
    uint16_t* sourceIndices;
    uint8_t notRead40[8];
    uint16_t* outputIndices;
    uint8_t notRead56[8];
    uint32_t outputIndexCount;
    int32_t changed;
};

struct AnimatedInstance
{
    Matrix3 rootMatrix;
    // UpdateJobInstance writes this instance's bones at output + outputIndex *
    // OutputFloatsPerBone. A negative index skips the write, but the poses are still computed.
    int32_t outputIndex;
    int32_t mirrorGroup;
    uint8_t notRead44[4];
    BoneRecord* bones;
    // The job leaves the instance untouched when this count is negative or above MaxJobBones,
    // because its bone buffer is fixed at 1 + MaxJobBones matrices.
    int32_t boneCount;
    uint8_t notRead60[4];
    SharedTrackSet* sharedTrackSets;
    uint8_t notRead72[8];
    SlotAnimation* slotAnimations;
    uint8_t notRead88[8];
    AnimationPlayer* players;
    int32_t playerCount;
    uint8_t notRead108[4];
    Matrix3* worldMatrices;
    uint8_t notRead120[8];
    DrawOrderData* drawOrder;
};

// The part of the engine's job data that the instance update reads.
struct UpdateJobData
{
    // UpdateAnimatedInstancesJob indexes this array with each [begin, end) range the work-stealing
    // function hands out. All workers share it, and each instance is updated by whichever worker
    // gets its index.
    AnimatedInstance* instances;
    uint8_t notRead8[8];
    // Every instance in one job advances by this same step.
    float deltaTime;
    uint8_t notRead20[4];
    // All instances of the job write into this one array, each at its own outputIndex. The third
    // entry of each column, m[2], m[5] and m[8], has no place in it.
    float* matrices; // 6 floats per bone: column0.xy, column1.xy, column2.xy
};

// Each assert below turns a layout drift into a compile error instead of a mismatch with the
// host's bytes.
static_assert(sizeof(Matrix3) == 36);

static_assert(sizeof(ClipClock) == 40);
static_assert(offsetof(ClipClock, time) == 0);
static_assert(offsetof(ClipClock, speed) == 4);
static_assert(offsetof(ClipClock, frame) == 16);
static_assert(offsetof(ClipClock, previousFrame) == 18);
static_assert(offsetof(ClipClock, frameCount) == 20);
static_assert(offsetof(ClipClock, loopMode) == 22);
static_assert(offsetof(ClipClock, rootMotion) == 24);
static_assert(offsetof(ClipClock, rootDistance) == 28);
static_assert(offsetof(ClipClock, rootLastFrame) == 32);
static_assert(offsetof(ClipClock, rootDelta) == 36);

static_assert(sizeof(AnimationPlayer) == 84);
static_assert(offsetof(AnimationPlayer, weight) == 0);
static_assert(offsetof(AnimationPlayer, clockA) == 4);
static_assert(offsetof(AnimationPlayer, clockB) == 44);

static_assert(sizeof(SegmentCache) == 12);
static_assert(offsetof(SegmentCache, segment) == 0);
static_assert(offsetof(SegmentCache, next) == 4);
static_assert(offsetof(SegmentCache, startFrame) == 8);
static_assert(offsetof(SegmentCache, endFrame) == 10);

static_assert(sizeof(ChannelTrack) == 6);
static_assert(offsetof(ChannelTrack, channel) == 0);
static_assert(offsetof(ChannelTrack, firstKey) == 2);
static_assert(offsetof(ChannelTrack, keyCount) == 4);

static_assert(sizeof(Keyframe) == 8);
static_assert(offsetof(Keyframe, value) == 0);
static_assert(offsetof(Keyframe, intValue) == 0);
static_assert(offsetof(Keyframe, frame) == 4);

// The 136 bytes add up as follows: 40 bytes of header and pointers, then 8 caches of 12 bytes each
// (40 + 96).
static_assert(sizeof(TrackSet) == 136);
static_assert(offsetof(TrackSet, present) == 0);
static_assert(offsetof(TrackSet, tracks) == 8);
static_assert(offsetof(TrackSet, trackCount) == 16);
static_assert(offsetof(TrackSet, keys) == 24);
static_assert(offsetof(TrackSet, cache) == 40);

static_assert(sizeof(SharedTrackSet) == 144);
static_assert(offsetof(SharedTrackSet, player) == 4);
static_assert(offsetof(SharedTrackSet, tracks) == 8);

// The total size is the last field at 464, plus 4 bytes, plus the 4-byte host gap at 468, giving
// 472.
static_assert(sizeof(BoneRecord) == 472);
static_assert(offsetof(BoneRecord, group) == 8);
static_assert(offsetof(BoneRecord, parent) == 16);
static_assert(offsetof(BoneRecord, bindMatrix) == 20);
static_assert(offsetof(BoneRecord, setup) == 56);
static_assert(offsetof(BoneRecord, scaleFactor1) == 88);
static_assert(offsetof(BoneRecord, springLength) == 92);
static_assert(offsetof(BoneRecord, spring) == 96);
static_assert(offsetof(BoneRecord, springLimit) == 108);
static_assert(offsetof(BoneRecord, springStiffness) == 116);
static_assert(offsetof(BoneRecord, springDamping) == 120);
static_assert(offsetof(BoneRecord, springAngleLimit) == 128);
static_assert(offsetof(BoneRecord, springAngularStiffness) == 132);
static_assert(offsetof(BoneRecord, springAngularDamping) == 136);
static_assert(offsetof(BoneRecord, scaleFactor2) == 144);
static_assert(offsetof(BoneRecord, player) == 152);
static_assert(offsetof(BoneRecord, clipA) == 160);
// clipB follows clipA at 160 + 136 = 296, and baseSet follows clipB at 296 + 136 = 432.
static_assert(offsetof(BoneRecord, clipB) == 296);
static_assert(offsetof(BoneRecord, baseSet) == 432);
static_assert(offsetof(BoneRecord, channelMask) == 436);
static_assert(offsetof(BoneRecord, springContinuity) == 440);
static_assert(offsetof(BoneRecord, springPoint) == 444);
static_assert(offsetof(BoneRecord, springVelocity) == 452);
static_assert(offsetof(BoneRecord, springAngle) == 460);
static_assert(offsetof(BoneRecord, springAngularVelocity) == 464);

static_assert(sizeof(SlotTrackHeader) == 4);
static_assert(offsetof(SlotTrackHeader, keyCount) == 2);

// The two caches sit at 160 and 160 + 12 = 172. The 16-byte host gap then ends the record at 200.
static_assert(sizeof(SlotAnimation) == 200);
static_assert(offsetof(SlotAnimation, animated) == 4);
static_assert(offsetof(SlotAnimation, player) == 8);
static_assert(offsetof(SlotAnimation, visibilityTrack) == 128);
static_assert(offsetof(SlotAnimation, orderTrack) == 136);
static_assert(offsetof(SlotAnimation, keys) == 144);
static_assert(offsetof(SlotAnimation, visibilityCache) == 160);
static_assert(offsetof(SlotAnimation, orderCache) == 172);

static_assert(sizeof(SlotRecord) == 40);
static_assert(offsetof(SlotRecord, order) == 4);
static_assert(offsetof(SlotRecord, setupOrder) == 8);
static_assert(offsetof(SlotRecord, subOrder) == 12);
static_assert(offsetof(SlotRecord, setupSubOrder) == 16);
static_assert(offsetof(SlotRecord, orderTrackSetsSubOrder) == 20);
static_assert(offsetof(SlotRecord, visible) == 24);
static_assert(offsetof(SlotRecord, setupVisible) == 28);
static_assert(offsetof(SlotRecord, firstIndex) == 32);
static_assert(offsetof(SlotRecord, indexCount) == 36);

static_assert(sizeof(DrawOrderData) == 72);
static_assert(offsetof(DrawOrderData, slots) == 0);
static_assert(offsetof(DrawOrderData, slotCount) == 8);
static_assert(offsetof(DrawOrderData, order) == 16);
static_assert(offsetof(DrawOrderData, sourceIndices) == 32);
static_assert(offsetof(DrawOrderData, outputIndices) == 48);
static_assert(offsetof(DrawOrderData, outputIndexCount) == 64);
static_assert(offsetof(DrawOrderData, changed) == 68);

// drawOrder, the last pointer, sits at 128, which ends the record at 136.
static_assert(sizeof(AnimatedInstance) == 136);
static_assert(offsetof(AnimatedInstance, rootMatrix) == 0);
static_assert(offsetof(AnimatedInstance, outputIndex) == 36);
static_assert(offsetof(AnimatedInstance, mirrorGroup) == 40);
static_assert(offsetof(AnimatedInstance, bones) == 48);
static_assert(offsetof(AnimatedInstance, boneCount) == 56);
static_assert(offsetof(AnimatedInstance, sharedTrackSets) == 64);
static_assert(offsetof(AnimatedInstance, slotAnimations) == 80);
static_assert(offsetof(AnimatedInstance, players) == 96);
static_assert(offsetof(AnimatedInstance, playerCount) == 104);
static_assert(offsetof(AnimatedInstance, worldMatrices) == 112);
static_assert(offsetof(AnimatedInstance, drawOrder) == 128);

// The job reads only these three fields. The gaps at 8 and 20 place deltaTime at 16 and matrices
// at 24.
static_assert(offsetof(UpdateJobData, instances) == 0);
static_assert(offsetof(UpdateJobData, deltaTime) == 16);
static_assert(offsetof(UpdateJobData, matrices) == 24);
static_assert(sizeof(UpdateJobData) == 32);

} // namespace Quorvale::Kernels
