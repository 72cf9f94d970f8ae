// The keyframe lookups of one track set for the bone in one lane of a batch,
// inlined where the batch's bones are looked up. It is the hot loop of a pose:
// ten or so tracks a bone, each found through its channel's cached segment.
#pragma once

#include "kernels/BuildKernels.h"

namespace Quorvale::Kernels::QV_KERNEL_BUILD {
namespace {

// A set whose every track finds its frame in its channel's cached segment changes
// no cache, so the order of the lookups cannot matter and each track only records
// its segment. Anything else sends the whole set to SearchChannelSegments, which
// looks the tracks up one by one: a cache that misses, and the tracks that are
// never sampled but for a masked channel (one on no channel, one with fewer than
// two keys), which the search skips. The tracks already recorded here are hits
// there and record the same segments again.
inline __attribute__((always_inline)) void LookUpChannelSegments(const ClipClock& clock, TrackSet& set,
                                                                 int32_t channelMask, int layer, int lane,
                                                                 ChannelSegments& segments)
{
    segments.time[layer][lane] = clock.time;
    if (layer == 0)
        segments.baseLayer = true;
    // Held in locals: the stores into the rows could otherwise be taken to change them.
    const ChannelTrack* tracks = set.tracks;
    const Keyframe* keys = set.keys;
    const SegmentCache* caches = set.cache;
    uint32_t f = clock.frame;
    int32_t driven = layer + 1;
    // Last to first, so where two tracks drive one channel the lower-numbered one wins.
    for (int32_t t = set.trackCount - 1; t >= 0; --t)
    {
        const ChannelTrack& track = tracks[t];
        uint32_t channel = track.channel;
        if (channel >= ChannelCount)
            return SearchChannelSegments(clock, set, channelMask, layer, lane, segments);
        if ((channelMask >> channel) & 1)
            continue;
        const SegmentCache& cache = caches[channel];
        // 0 <= segment <= keyCount - 2 as one comparison in 64 bits, which no segment
        // passes for fewer than two keys.
        uint64_t segmentEnd = static_cast<uint64_t>(static_cast<uint32_t>(cache.segment)) + 2;
        if (segmentEnd > track.keyCount || f < cache.startFrame || f >= cache.endFrame)
            return SearchChannelSegments(clock, set, channelMask, layer, lane, segments);
        const Keyframe* segment = keys + track.firstKey + static_cast<uint32_t>(cache.segment);
        segments.first[channel][lane] = segment[0].value;
        segments.second[channel][lane] = segment[1].value;
        segments.frames[channel][lane] = cache.startFrame | cache.endFrame << 16;
        segments.layer[channel][lane] = driven;
    }
}

} // namespace
} // namespace Quorvale::Kernels::QV_KERNEL_BUILD
