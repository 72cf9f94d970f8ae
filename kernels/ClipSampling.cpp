// Clip clocks at 30 frames per second, keyframe segment lookup, channel sampling
// of bone tracks and the stepped order and visibility tracks of slots.
#include "kernels/BuildKernels.h"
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

// Finds the segment of keys[0 .. count-1] that frame f falls in, starting from the
// cached one, and leaves it in the cache. count is at least 2. The search only moves
// forward, so a clip playing forward costs one comparison per track and frame. A
// cached segment outside the track (stale or the host's garbage) is searched anew.
void LookUpSegment(const Keyframe* keys, int count, SegmentCache& cache, int f)
{
    bool cachedInTrack = cache.segment >= 0 && cache.segment <= count - 2;
    if (cachedInTrack && cache.startFrame <= f && f < cache.endFrame)
        return;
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

bool IsAngleChannel(int channel)
{
    return channel == 4 || channel == 7;
}

float SampleTrack(const ClipClock& clock, const Keyframe* keys, const SegmentCache& cache, int channel)
{
    float start = static_cast<float>(cache.startFrame) * FrameDuration;
    float end = static_cast<float>(cache.endFrame) * FrameDuration;
    float l = (clock.time - start) / (end - start);
    l = l < 1.0f ? l : 1.0f; // NaN becomes 1
    l = l > 0.0f ? l : 0.0f;
    float a = keys[cache.segment].value;
    float b = keys[cache.segment + 1].value;
    if (IsAngleChannel(channel))
        return a + (l < 1.0f ? l : 1.0f) * ShortestAngle(b - a);
    return l * (b - a) + a;
}

// The root bone's move channels become the clock's root motion instead of a pose offset.
void TakeRootMotion(ClipClock& clock, float* channels, int frame)
{
    float x = channels[0];
    float y = channels[1];
    channels[0] = 0.0f;
    channels[1] = 0.0f;
    float distance = sqrtf(x * x + y * y);
    // The first sample, or a clip that wrapped, has no previous distance to compare with.
    if (clock.rootLastFrame != 0xFFFF && frame >= clock.rootLastFrame)
        clock.rootDelta = Canonical(distance - clock.rootDistance);
    clock.rootLastFrame = static_cast<uint16_t>(frame);
    clock.rootDistance = Canonical(distance);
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

void SampleChannels(ClipClock* clock, TrackSet* set, float* channels, int32_t boneIndex, int32_t rootMotion,
                    int32_t channelMask)
{
    int f = clock->frame;
    // Last to first, so where two tracks drive one channel the lower-numbered one wins.
    for (int32_t t = set->trackCount - 1; t >= 0; --t)
    {
        const ChannelTrack& track = set->tracks[t];
        if (track.channel >= ChannelCount || track.keyCount < 2)
            continue;
        if ((channelMask >> track.channel) & 1)
            continue;
        const Keyframe* keys = set->keys + track.firstKey;
        SegmentCache& cache = set->cache[track.channel];
        LookUpSegment(keys, track.keyCount, cache, f);
        channels[track.channel] = Canonical(SampleTrack(*clock, keys, cache, track.channel));
    }
    if ((rootMotion & 1) != 0 && clock->rootMotion == 1 && boneIndex == 0)
        TakeRootMotion(*clock, channels, f);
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
