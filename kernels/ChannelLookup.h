// The keyframe lookups of one track set for the bone in one lane of a batch,
// inlined where the batch's bones are looked up. It is the hot loop of a pose:
// ten or so tracks a bone, each found through its channel's cached segment.
#pragma once

#include "kernels/BuildKernels.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

// Records the segment of every track of the set whose channel's cached segment
// holds frame f; false as soon as one does not, or a track is never sampled but
// for a masked channel (one on no channel, one with fewer than two keys). Masked
// is false where the set has no channel masked, which spares every track a test;
// layerEntry is what the layer rows hold for the set's layer.
template <bool Masked>
inline __attribute__((always_inline)) bool RecordCachedSegments(const TrackSet& set, int32_t channelMask, uint32_t f,
                                                                int32_t layerEntry, int lane, ChannelSegments& segments)
{
    // Held in locals: the stores into the rows could otherwise be taken to change them.
    const ChannelTrack* tracks = set.tracks;
    const Keyframe* keys = set.keys;
    const SegmentCache* caches = set.cache;
    // Last to first, so where two tracks drive one channel the lower-numbered one wins.
    for (const ChannelTrack* track = tracks + (set.trackCount > 0 ? set.trackCount : 0); track != tracks;)
    {
        --track;
        size_t channel = track->channel;
        if (channel >= ChannelCount)
            return false;
        if (Masked && ((channelMask >> channel) & 1))
            continue;
        const SegmentCache& cache = caches[channel];
        // 0 <= segment <= keyCount - 2 as one comparison in 64 bits, which no segment
        // passes for fewer than two keys.
        size_t segment = static_cast<uint32_t>(cache.segment);
        if (segment + 2 > track->keyCount || f < cache.startFrame || f >= cache.endFrame)
            return false;
        const Keyframe* segmentKeys = keys + (track->firstKey + segment);
        segments.first[channel][lane] = segmentKeys[0].value;
        segments.second[channel][lane] = segmentKeys[1].value;
        segments.frames[channel][lane] = cache.startFrame | cache.endFrame << 16;
        segments.layer[channel][lane] = layerEntry;
    }
    return true;
}

// A set whose every track finds its frame in its channel's cached segment changes
// no cache, so the order of the lookups cannot matter and each track only records
// its segment. Any other set goes to SearchChannelSegments, which looks the tracks
// up one by one and skips those never sampled. The tracks already recorded here
// are hits there and record the same segments again.
inline __attribute__((always_inline)) void LookUpChannelSegments(const ClipClock& clock, TrackSet& set,
                                                                 int32_t channelMask, int layer, int lane,
                                                                 ChannelSegments& segments)
{
    segments.time[layer][lane] = clock.time;
    if (layer == 0)
        segments.baseLayer = true;
    uint32_t f = clock.frame;
    bool hits = (channelMask & ((1 << ChannelCount) - 1)) == 0
                    ? RecordCachedSegments<false>(set, channelMask, f, layer + 1, lane, segments)
                    : RecordCachedSegments<true>(set, channelMask, f, layer + 1, lane, segments);
    if (!hits)
        SearchChannelSegments(clock, set, channelMask, layer, lane, segments);
}

} // namespace
} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
