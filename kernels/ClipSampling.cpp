// Clip clocks at 30 frames per second, keyframe segment lookup, channel sampling
// of bone tracks and the stepped order and visibility tracks of slots.
#include "kernels/BuildKernels.h"
#include "kernels/ChannelLookup.h"
#include "kernels/KernelMath.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

// A step within 1.5 ms of one frame counts as exactly one frame, so a clip driven
// at a jittery 30 Hz advances one whole frame per tick.
float SnapStep(float deltaTime)
{
    return fabsf(deltaTime - FrameDuration) < 0.0015f ? FrameDuration : deltaTime;
}

void AdvanceClock(ClipClock& clock, float step)
{
    if (clock.frameCount == 0)
        return;
    clock.previousFrame = clock.frame;
    float time = clock.speed * step + clock.time;
    float length = static_cast<float>(clock.frameCount) * FrameDuration;
    if (clock.loopMode == 1)
    {
        time = time - floorf(time / length) * length;
        if (time < 0.0f)
            time = 0.0f;
        else if (time > length)
            time = length;
    }
    else
    {
        // No lower bound: a negative speed may take a stopped clip below 0.
        time = time < length ? time : length;
    }
    clock.time = Canonical(time);
    clock.frame = FrameAt(time);
}

// Whether frame f lies in the cached segment, and that segment inside the track
// (count, at least 2, keys): one unsigned comparison for 0 <= segment <= count - 2.
bool InCachedSegment(int count, const SegmentCache& cache, int f)
{
    return static_cast<uint32_t>(cache.segment) <= static_cast<uint32_t>(count - 2) && cache.startFrame <= f &&
           f < cache.endFrame;
}

// Finds the segment of keys[0 .. count-1] that frame f falls in, starting from the
// cached one, and leaves it in the cache. count is at least 2. The search only moves
// forward, so a clip playing forward costs one comparison per track and frame. A
// cached segment outside the track (stale or the host's garbage) is searched anew.
void LookUpSegment(const Keyframe* keys, int count, SegmentCache& cache, int f)
{
    if (InCachedSegment(count, cache, f))
        return;
    bool cachedInTrack = cache.segment >= 0 && cache.segment <= count - 2;
    int j = (f < cache.startFrame || !cachedInTrack) ? 0 : cache.segment;
    while (j + 1 < count - 1 && keys[j + 1].frame <= f)
        ++j;
    // Two keys on one frame: the later one starts the segment. Never past the last
    // segment, which a track whose last two keys share a frame would otherwise leave.
    if (j + 2 < count && keys[j].frame == keys[j + 1].frame)
        ++j;
    cache.segment = j;
    cache.next = j + 1;
    cache.startFrame = keys[j].frame;
    cache.endFrame = keys[j + 1].frame;
}

bool SamplesTrack(const ChannelTrack& track, int32_t channelMask)
{
    return track.channel < ChannelCount && track.keyCount >= 2 && ((channelMask >> track.channel) & 1) == 0;
}

// The segment in the channel's cache goes into the bone's lane of the rows.
void RecordSegment(const ChannelTrack& track, const Keyframe* keys, const SegmentCache& cache, int layer, int lane,
                   ChannelSegments& segments)
{
    int channel = track.channel;
    const Keyframe* segment = keys + track.firstKey + cache.segment;
    float first = segment[0].value;
    float second = segment[1].value;
    int32_t frames = cache.startFrame | cache.endFrame << 16;
    segments.first[channel][lane] = first;
    segments.second[channel][lane] = second;
    segments.frames[channel][lane] = frames;
    segments.layer[channel][lane] = layer + 1;
}

bool IsAngleChannel(int channel)
{
    return channel == 4 || channel == 7;
}

// The key a stepped slot track holds at frame f; null without a usable track.
const Keyframe* SteppedKey(const SlotTrackHeader* track, const Keyframe* keys, SegmentCache& cache, int f)
{
    if (track == nullptr || track->keyCount < 2)
        return nullptr;
    const Keyframe* trackKeys = keys + track->firstKey;
    LookUpSegment(trackKeys, track->keyCount, cache, f);
    return &trackKeys[cache.segment];
}

// Applies slot i's order and visibility tracks; true when order, subOrder or visibility changed.
bool SampleSlot(const AnimatedInstance& instance, SlotAnimation& animation, SlotRecord& slot)
{
    int f = instance.players[animation.player].clockA.frame;
    int32_t oldOrder = slot.order;
    uint32_t oldSubOrder = slot.subOrder;
    int32_t oldVisible = slot.visible;

    if (const Keyframe* key = SteppedKey(animation.orderTrack, animation.keys, animation.orderCache, f))
    {
        if (slot.orderTrackSetsSubOrder != 0)
        {
            slot.order = slot.setupOrder;
            slot.subOrder = static_cast<uint32_t>(key->intValue);
        }
        else
        {
            slot.order = key->intValue;
        }
    }
    else
    {
        slot.order = slot.setupOrder;
        slot.subOrder = slot.setupSubOrder;
    }

    const Keyframe* visibleKey = SteppedKey(animation.visibilityTrack, animation.keys, animation.visibilityCache, f);
    slot.visible = visibleKey != nullptr ? visibleKey->intValue : slot.setupVisible;

    return slot.order != oldOrder || slot.subOrder != oldSubOrder || slot.visible != oldVisible;
}

} // namespace

void AdvanceClipClock(ClipClock* clock, float deltaTime)
{
    AdvanceClock(*clock, SnapStep(deltaTime));
}

void AdvanceClipClocks(AnimatedInstance* instance, float deltaTime)
{
    float step = SnapStep(deltaTime);
    for (int32_t p = 0; p < instance->playerCount; ++p)
    {
        AnimationPlayer& player = instance->players[p];
        if (player.clockA.frameCount == 0)
            continue;
        AdvanceClock(player.clockA, step);
        AdvanceClock(player.clockB, step);
        // The unsnapped step: the weight reaches 1 a tenth of a second after it was set to 0.
        player.weight = Canonical(Clamp((player.weight * 0.1f + deltaTime) * 10.0f, 0.0f, 1.0f));
    }
}

// The lookups one track after another, each searching where its cache misses.
__attribute__((noinline)) void SearchChannelSegments(const ClipClock& clock, TrackSet& set, int32_t channelMask,
                                                     int layer, int lane, ChannelSegments& segments)
{
    for (int32_t t = set.trackCount - 1; t >= 0; --t)
    {
        const ChannelTrack& track = set.tracks[t];
        if (!SamplesTrack(track, channelMask))
            continue;
        SegmentCache& cache = set.cache[track.channel];
        LookUpSegment(set.keys + track.firstKey, track.keyCount, cache, clock.frame);
        RecordSegment(track, set.keys, cache, layer, lane, segments);
    }
}

// In every lane that a track drives: l = (time - start) / (end - start) limited
// to [0, 1] (a NaN becomes 1); angles a + l * ShortestAngle(b - a), every other
// channel l * (b - a) + a.
void SampleSegments(const ChannelSegments& segments, Floats* channels)
{
    // Unrolled: each channel knows whether it is an angle.
#pragma GCC unroll 8
    for (int channel = 0; channel < ChannelCount; ++channel)
    {
        Ints layer = segments.layer[channel];
        Ints driven = layer != 0;
        int drivenLanes = LaneBits(driven);
        if (drivenLanes == 0)
            continue;
        Ints frames = segments.frames[channel];
        Floats start = __builtin_convertvector(frames & 0xFFFF, Floats) * FrameDuration;
        Floats end = __builtin_convertvector((frames >> 16) & 0xFFFF, Floats) * FrameDuration;
        Floats time = segments.baseLayer ? (layer == 2 ? segments.time[1] : segments.time[0]) : segments.time[1];
        Floats l = (time - start) / (end - start);
        l = Greater(Lesser(l, Broadcast(1.0f)), Broadcast(0.0f));
        Floats a = segments.first[channel];
        Floats b = segments.second[channel];
        Floats value = Canonical(IsAngleChannel(channel) ? a + l * ShortestAngle(b - a) : l * (b - a) + a);
        channels[channel] = drivenLanes == (1 << Lanes) - 1 ? value : (driven ? value : channels[channel]);
    }
}

bool TakesRootMotion(const ClipClock& clock, int32_t boneIndex, int32_t rootMotion)
{
    return (rootMotion & 1) != 0 && clock.rootMotion == 1 && boneIndex == 0;
}

void TakeRootMotion(ClipClock& clock, float x, float y)
{
    int frame = clock.frame;
    float distance = sqrtf(x * x + y * y);
    // The first sample, or a clip that wrapped, has no previous distance to compare with.
    if (clock.rootLastFrame != 0xFFFF && frame >= clock.rootLastFrame)
        clock.rootDelta = Canonical(distance - clock.rootDistance);
    clock.rootLastFrame = static_cast<uint16_t>(frame);
    clock.rootDistance = Canonical(distance);
}

// The channels of one set run as lane 0 of a batch, through the same code as a pose.
void SampleChannels(ClipClock* clock, TrackSet* set, float* channels, int32_t boneIndex, int32_t rootMotion,
                    int32_t channelMask)
{
    ChannelSegments segments;
    for (Ints& layer : segments.layer)
        layer = Ints{};
    segments.baseLayer = true;
    LookUpChannelSegments(*clock, *set, channelMask, 0, 0, segments);
    Floats lanes[ChannelCount];
    for (int channel = 0; channel < ChannelCount; ++channel)
        lanes[channel] = Broadcast(channels[channel]);
    SampleSegments(segments, lanes);
    for (int channel = 0; channel < ChannelCount; ++channel)
        if (segments.layer[channel][0] != 0)
            channels[channel] = lanes[channel][0];
    if (!TakesRootMotion(*clock, boneIndex, rootMotion))
        return;
    // The root bone's move channels become the clock's root motion instead of a pose offset.
    TakeRootMotion(*clock, channels[0], channels[1]);
    channels[0] = 0.0f;
    channels[1] = 0.0f;
}

void SampleKeyframes(AnimatedInstance* instance)
{
    DrawOrderData* drawOrder = instance->drawOrder;
    if (drawOrder == nullptr)
        return;
    for (int32_t i = 0; i < drawOrder->slotCount; ++i)
    {
        SlotAnimation& animation = instance->slotAnimations[i];
        if (animation.animated == 0)
            continue;
        if (animation.player < 0 || animation.player >= instance->playerCount)
            continue;
        if (SampleSlot(*instance, animation, drawOrder->slots[i]))
            drawOrder->changed = 1;
    }
    // Also a change from an earlier call that the host has not cleared yet.
    if (drawOrder->changed == 1)
        RebuildDrawOrder(drawOrder);
}

} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
