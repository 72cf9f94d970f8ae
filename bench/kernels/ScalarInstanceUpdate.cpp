// The instance update as a plain scalar loop: the same arithmetic in the same
// order as the kernels, so both give the same bits, without any of their care for
// vector units.
#include "ScalarInstanceUpdate.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

namespace Quorvale::Kernels::Baseline {
namespace {

// One frame's length in seconds, the float nearest 1/30, matching the 30 frames per second that
// FrameAt multiplies by; clip lengths and key times are frame counts times this.
constexpr float FrameDuration = 0.033333335f;
constexpr float DefaultNaN = __builtin_bit_cast(float, 0xFFC00000u);

// Replaces every NaN, whatever its sign or payload, with the single DefaultNaN pattern, so results
// compare bit for bit; a NaN is the only value unequal to itself.
float Canonical(float value)
{
    return value == value ? value : DefaultNaN;
}

float Clamp(float value, float low, float high)
{
    // A NaN fails both comparisons and passes through unchanged.
    return value < low ? low : (value > high ? high : value);
}

// Wraps a difference in degrees into (-180, 180]: d = 350 stays 350 and becomes -10, and d = -190
// wraps to 170; the Clamp keeps a remainder that rounding pushed just outside [0, 360] inside it.
float ShortestAngle(float d)
{
    d = d - floorf(d / 360.0f) * 360.0f;
    d = Clamp(d, 0.0f, 360.0f);
    return d > 180.0f ? d - 360.0f : d;
}

uint16_t FrameAt(float time)
{
    float frame = floorf((time + 1e-45f) * 30.0f);
    // A NaN or out-of-range frame takes INT32_MIN, because casting such a float straight to int32
    // is undefined; the int32 then keeps only its low 16 bits, so INT32_MIN ends as frame 0.
    return static_cast<uint16_t>((frame >= -2147483648.0f && frame < 2147483648.0f) ? static_cast<int32_t>(frame)
                                                                                    : INT32_MIN);
}

void AdvanceClock(ClipClock& clock, float step)
{
    // A clip with no frames leaves its clock untouched, previousFrame included.
    if (clock.frameCount == 0)
        return;
    clock.previousFrame = clock.frame;
    float time = clock.speed * step + clock.time;
    float length = static_cast<float>(clock.frameCount) * FrameDuration;
    // Loop mode 1 wraps the time into [0, length]: 30 frames give a length of about 1.0, so 1.25
    // becomes 0.25. Any other mode stops at length.
    if (clock.loopMode == 1)
        time = Clamp(time - floorf(time / length) * length, 0.0f, length);
    else
        time = time < length ? time : length;
    clock.time = Canonical(time);
    clock.frame = FrameAt(time);
}

// Finds the key pair j, j+1 whose frames bracket frame f and caches it per channel, so a frame
// inside the cached pair returns at once; callers pass only tracks of two or more keys.
void LookUpSegment(const Keyframe* keys, int count, SegmentCache& cache, int f)
{
    // A negative cached segment, or one past this track's last pair, counts as no cache.
    bool cachedInTrack = cache.segment >= 0 && cache.segment <= count - 2;
    if (cachedInTrack && cache.startFrame <= f && f < cache.endFrame)
        return;
    // The scan resumes from the cached segment when f moved forward, otherwise from key 0. For
    // keys at frames 0, 10 and 20 with f = 15, j steps to 1 and stops at the last pair, giving
    // frames 10..20; f = 25 gives the same pair, and its fraction clamps to 1.
    int j = (f < cache.startFrame || !cachedInTrack) ? 0 : cache.segment;
    while (j + 1 < count - 1 && keys[j + 1].frame <= f)
        ++j;
    // Two keys on one frame mark a jump: the segment starts at the later of the two, provided
    // another key follows it.
    if (j + 2 < count && keys[j].frame == keys[j + 1].frame)
        ++j;
    cache = SegmentCache{j, j + 1, keys[j].frame, keys[j + 1].frame};
}

void SampleChannels(const ClipClock& clock, TrackSet& set, float* channels, int channelMask)
{
    // Tracks run from last to first, so when two tracks write one channel the earlier track's
    // value lands last and wins.
    for (int32_t t = set.trackCount - 1; t >= 0; --t)
    {
        const ChannelTrack& track = set.tracks[t];
        // A masked channel keeps the value the caller put there, which is the bone's setup value.
        if (track.channel >= ChannelCount || track.keyCount < 2 || ((channelMask >> track.channel) & 1))
            continue;
        const Keyframe* keys = set.keys + track.firstKey;
        SegmentCache& cache = set.cache[track.channel];
        LookUpSegment(keys, track.keyCount, cache, clock.frame);
        float start = static_cast<float>(cache.startFrame) * FrameDuration;
        float end = static_cast<float>(cache.endFrame) * FrameDuration;
        // Fraction through the segment in seconds: frames 10..20 at time 0.5 give l = 0.5. A
        // zero-length segment yields ±inf or NaN; the clamps turn +inf and NaN into 1 and -inf
        // into 0.
        float l = (clock.time - start) / (end - start);
        l = l < 1.0f ? l : 1.0f;
        l = l > 0.0f ? l : 0.0f;
        float a = keys[cache.segment].value;
        float b = keys[cache.segment + 1].value;
        // Channels 4 and 7 are angles and move the shorter way: a = 170 and b = -170 give a step
        // of +20, not -340.
        bool angle = track.channel == 4 || track.channel == 7;
        channels[track.channel] = Canonical(angle ? a + l * ShortestAngle(b - a) : l * (b - a) + a);
    }
}

// Scales of opposite sign, both away from zero, switch over at t = 0.5 instead of passing through
// zero scale; any other pair is lerped.
float BlendScale(float from, float to, float t)
{
    if (fabsf(from) > 1e-6f && fabsf(to) > 1e-6f && ((from < 0.0f) != (to < 0.0f)))
        return t < 0.5f ? from : to;
    return Canonical(from + (to - from) * t);
}

void SampleBone(AnimatedInstance& instance, BoneRecord& bone, float* channels)
{
    // Every channel starts at the setup value, so the setup value remains wherever no track
    // writes.
    memcpy(channels, bone.setup, sizeof(bone.setup));
    if (bone.clipA.present == 0)
        return;
    AnimationPlayer& player = instance.players[bone.player];
    SampleChannels(player.clockA, bone.clipA, channels, bone.channelMask);
    if (bone.clipB.present == 0)
        return;
    // Clip B is sampled over its own setup copy, then clip A is mixed in by the weight: w = 1
    // gives clip A and w = 0 gives clip B.
    float b[ChannelCount];
    memcpy(b, bone.setup, sizeof(bone.setup));
    SampleChannels(player.clockB, bone.clipB, b, bone.channelMask);
    float w = player.weight;
    for (int c : {0, 1, 5, 6})
        channels[c] = b[c] + (channels[c] - b[c]) * w;
    for (int c : {2, 3})
        channels[c] = BlendScale(b[c], channels[c], w);
    // Channels 4 and 7 blend along the shorter arc with w clamped to [0, 1]; the linear channels
    // use w as it is.
    for (int c : {4, 7})
        channels[c] = b[c] + ShortestAngle(channels[c] - b[c]) * Clamp(w, 0.0f, 1.0f);
}

void Spring(BoneRecord& bone, float* m, float deltaTime, float mirrorSign)
{
    // A spring that is zero, negative or NaN is skipped.
    if (!(bone.spring > 0.0f))
        return;
    float ox = m[6], oy = m[7];
    float tx = bone.springLength * m[3] + m[6];
    float ty = bone.springLength * m[4] + m[7];
    float k = bone.springContinuity;
    // A continuity of 1 keeps the stored point and 0 restarts it at the bone's origin; continuity
    // is then set to 1.
    float px = k * bone.springPoint[0] + (1.0f - k) * ox;
    float py = k * bone.springPoint[1] + (1.0f - k) * oy;
    bone.springAngle = Canonical(bone.springAngle * (1.0f - k));
    bone.springContinuity = 1.0f;
    float* v = bone.springVelocity;
    // The velocity is updated first, and the point then moves with the new velocity.
    v[0] = Canonical((-bone.springStiffness * (px - ox) - bone.springDamping * v[0]) * deltaTime + v[0]);
    v[1] = Canonical((-bone.springStiffness * (py - oy) - bone.springDamping * v[1]) * deltaTime + v[1]);
    float qx = v[0] * deltaTime + px;
    float qy = v[1] * deltaTime + py;
    // The point's offset from the origin is clamped per axis to ±springLimit.
    bone.springPoint[0] = Canonical(ox + Clamp(qx - ox, -bone.springLimit[0], bone.springLimit[0]));
    bone.springPoint[1] = Canonical(oy + Clamp(qy - oy, -bone.springLimit[1], bone.springLimit[1]));
    float d1x = tx - ox, d1y = ty - oy;
    float d2x = tx - bone.springPoint[0], d2y = ty - bone.springPoint[1];
    float i1 = 1.0f / sqrtf(d1x * d1x + d1y * d1y);
    d1x = d1x * i1;
    d1y = d1y * i1;
    float i2 = 1.0f / sqrtf(d2x * d2x + d2y * d2y);
    d2x = d2x * i2;
    d2y = d2y * i2;
    // The target is the signed angle in degrees between the origin-to-tip and point-to-tip
    // directions. The cosine is clamped to [-1, 1] against rounding, and a near-zero n leaves the
    // target at 0.
    float n = sqrtf((d2x * d2x + d2y * d2y) * (d1x * d1x + d1y * d1y));
    float target = 0.0f;
    if (n >= 1e-15f)
        target =
            static_cast<float>(acos(static_cast<double>(Clamp((d1x * d2x + d1y * d2y) / n, -1.0f, 1.0f)))) * 57.29578f;
    if (d1x * d2y - d1y * d2x < 0.0f)
        target = -target;
    float angle = bone.springAngle;
    bone.springAngularVelocity = Canonical(
        (-bone.springAngularStiffness * (angle - target) - bone.springAngularDamping * bone.springAngularVelocity) *
            deltaTime +
        bone.springAngularVelocity);
    bone.springAngle =
        Canonical(Clamp(bone.springAngularVelocity * deltaTime + angle, -bone.springAngleLimit, bone.springAngleLimit));
    // A mirrored bone turns the other way and shifts its x offset the other way.
    float rho = bone.springAngle * mirrorSign * 0.017453292f;
    float c = cosf(rho);
    float s = sinf(rho);
    float dx = (bone.springPoint[0] - ox) * mirrorSign;
    float dy = bone.springPoint[1] - oy;
    Matrix3 old;
    // The old columns are copied because each new column reads the others' values from before the
    // rotation.
    memcpy(old.m, m, sizeof(old.m));
    for (int r = 0; r < 3; ++r)
    {
        m[r] = Canonical(c * old.m[r] - s * old.m[3 + r]);
        m[3 + r] = Canonical(c * old.m[3 + r] + s * old.m[r]);
        m[6 + r] = Canonical(old.m[6 + r] + dx * old.m[r] + dy * old.m[3 + r]);
    }
}

// Column-major: m[3k + r] is row r of column k, and column k of the product is left times column k
// of right, so Multiply(A, B) applies B first.
Matrix3 Multiply(const Matrix3& left, const Matrix3& right)
{
    Matrix3 product;
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r)
            product.m[3 * k + r] =
                right.m[3 * k] * left.m[r] + right.m[3 * k + 1] * left.m[3 + r] + right.m[3 * k + 2] * left.m[6 + r];
    return product;
}

// Builds the local matrix from the channels: scale from 2 and 3 times both factors, rotation from
// 4 plus 7 (degrees to negative radians), and translation from 0 plus 5 and 1 plus 6. World is
// then parent times local. A parent must come before its children, and root bones read buffer[-1].
void EvaluateBone(AnimatedInstance& instance, int b, Matrix3* buffer, float deltaTime)
{
    BoneRecord& bone = instance.bones[b];
    float ch[ChannelCount];
    SampleBone(instance, bone, ch);
    float sx = ch[2] * bone.scaleFactor2 * bone.scaleFactor1;
    float sy = ch[3] * bone.scaleFactor2 * bone.scaleFactor1;
    float angle = (ch[7] + ch[4]) * -0.017453292f;
    float c = cosf(angle);
    float s = sinf(angle);
    float l[9] = {sx * c, -(sx * s), 0.0f, sy * s, sy * c, 0.0f, ch[5] + ch[0], ch[6] + ch[1], 1.0f};
    float mirrorSign = 1.0f;
    // Only the top bone of the mirror group has its x axis negated; its descendants inherit the
    // flip through the parent matrix.
    if (bone.group == instance.mirrorGroup)
    {
        mirrorSign = -1.0f;
        if (bone.parent == -1 || instance.bones[bone.parent].group != bone.group)
            for (int r = 0; r < 3; ++r)
                l[r] = -l[r];
    }
    const float* p = (bone.parent == -1 ? buffer[-1] : buffer[bone.parent]).m;
    float* w = buffer[b].m;
    for (int r = 0; r < 3; ++r)
    {
        w[r] = Canonical(l[0] * p[r] + l[1] * p[3 + r] + l[2] * p[6 + r]);
        w[3 + r] = Canonical(l[3] * p[r] + l[4] * p[3 + r]);
        w[6 + r] = Canonical(l[6] * p[r] + l[7] * p[3 + r] + p[6 + r]);
    }
    // The spring changes the world matrix in place, so children evaluated later see the sprung
    // parent.
    Spring(bone, w, deltaTime, mirrorSign);
}

// The slots' stepped order and visibility tracks, then the visible slots' indices
// in order; an insertion sort is what the kernels use for so few slots.
void UpdateDrawOrder(AnimatedInstance& instance)
{
    DrawOrderData& draw = *instance.drawOrder;
    for (int32_t i = 0; i < draw.slotCount; ++i)
    {
        SlotAnimation& animation = instance.slotAnimations[i];
        if (animation.animated == 0)
            continue;
        SlotRecord& slot = draw.slots[i];
        // Slot tracks are read at clip A's frame and are stepped: the value is that of the
        // segment's first key, with no interpolation.
        int f = instance.players[animation.player].clockA.frame;
        int32_t oldOrder = slot.order;
        uint32_t oldSubOrder = slot.subOrder;
        int32_t oldVisible = slot.visible;
        const SlotTrackHeader* track = animation.orderTrack;
        const Keyframe* keys = animation.keys + track->firstKey;
        LookUpSegment(keys, track->keyCount, animation.orderCache, f);
        slot.order = keys[animation.orderCache.segment].intValue;
        slot.visible = slot.setupVisible;
        // Here changed is only ever raised.
        if (slot.order != oldOrder || slot.subOrder != oldSubOrder || slot.visible != oldVisible)
            draw.changed = 1;
    }
    if (draw.changed != 1)
        return;
    // The insertion sort is stable, because it stops at equal (order, subOrder) pairs, so tied
    // slots keep their previous order.
    uint16_t* order = draw.order;
    for (int32_t i = 1; i < draw.slotCount; ++i)
    {
        uint16_t moving = order[i];
        int32_t j = i - 1;
        while (j >= 0 && (draw.slots[moving].order < draw.slots[order[j]].order ||
                          (draw.slots[moving].order == draw.slots[order[j]].order &&
                           draw.slots[moving].subOrder < draw.slots[order[j]].subOrder)))
        {
            order[j + 1] = order[j];
            --j;
        }
        order[j + 1] = moving;
    }
    // Visible slots' index ranges are concatenated in sorted order; outputIndices needs room for
    // the sum of their indexCount.
    uint32_t total = 0;
    for (int32_t i = 0; i < draw.slotCount; ++i)
    {
        const SlotRecord& slot = draw.slots[order[i]];
        if (slot.visible == 0)
            continue;
        memcpy(draw.outputIndices + total,
               draw.sourceIndices + slot.firstIndex,
               static_cast<size_t>(slot.indexCount) * sizeof(uint16_t));
        total += static_cast<uint32_t>(slot.indexCount);
    }
    draw.outputIndexCount = total;
}

void UpdateInstance(AnimatedInstance& instance, float deltaTime, float* output)
{
    // A delta within 1.5 ms of one frame snaps to FrameDuration, so 0.034 advances the clocks by
    // exactly one frame; the weight and springs still use the raw deltaTime.
    float step = fabsf(deltaTime - FrameDuration) < 0.0015f ? FrameDuration : deltaTime;
    for (int32_t p = 0; p < instance.playerCount; ++p)
    {
        AnimationPlayer& player = instance.players[p];
        if (player.clockA.frameCount == 0)
            continue;
        AdvanceClock(player.clockA, step);
        AdvanceClock(player.clockB, step);
        // This equals the weight plus 10 times deltaTime, clamped: w = 0.5 at dt = 1/30 gives
        // 0.833.
        player.weight = Canonical(Clamp((player.weight * 0.1f + deltaTime) * 10.0f, 0.0f, 1.0f));
    }
    UpdateDrawOrder(instance);

    // Slot 0 holds the identity that root bones use as their parent; at most 256 bones fit.
    Matrix3 buffer[1 + 256];
    buffer[0] = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    Matrix3* bones = buffer + 1;
    for (int32_t b = 0; b < instance.boneCount; ++b)
        EvaluateBone(instance, b, bones, deltaTime);
    memcpy(instance.worldMatrices, bones, static_cast<size_t>(instance.boneCount) * sizeof(Matrix3));
    // outputIndex is counted in bones, with six floats for each bone.
    float* out = output + static_cast<size_t>(instance.outputIndex) * 6;
    for (int32_t b = 0; b < instance.boneCount; ++b)
    {
        Matrix3 skin = Multiply(Multiply(instance.rootMatrix, bones[b]), instance.bones[b].bindMatrix);
        // Drops entries 2, 5 and 8, leaving a 2x3 matrix per bone.
        const int columnRows[] = {0, 1, 3, 4, 6, 7};
        for (int k = 0; k < 6; ++k)
            out[6 * b + k] = Canonical(skin.m[columnRows[k]]);
    }
}

} // namespace

// Instances run one at a time, each writing into the shared output at its own outputIndex.
void UpdateInstances(AnimatedInstance* instances, int count, float deltaTime, float* output)
{
    for (int i = 0; i < count; ++i)
        UpdateInstance(instances[i], deltaTime, output);
}

} // namespace Quorvale::Kernels::Baseline
