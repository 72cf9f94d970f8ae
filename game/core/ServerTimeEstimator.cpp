// The server-time estimate: forward jumps on answers, bounded drift every frame.
#include "game/core/ServerTimeEstimator.h"

#include <algorithm>
#include <cmath>

namespace Quorvale {

namespace {

// The estimate drifts towards the target by at most this share of each frame's dt.
constexpr double kMaxDrift = 0.006;
// A target this far ahead is jumped to rather than drifted to.
constexpr double kJumpThreshold = 0.5;

} // namespace

void ServerTimeEstimator::AddSample(double serverClock, double sentAt)
{
    // The estimate only moves forward: one NaN or infinity would hold it for good.
    if (!std::isfinite(serverClock) || !std::isfinite(sentAt))
        return;
    if (sentAt > 0)
    {
        double halfTrip = (time - sentAt) * 0.5;
        if (!hasSample)
        {
            meanHalfTrip = halfTrip;
            hasSample = true;
        }
        else
        {
            meanHalfTrip += smoothing * (halfTrip - meanHalfTrip);
        }
    }
    target = std::max(serverClock + meanHalfTrip, target);
    if (target - serverTime >= kJumpThreshold)
        serverTime = target;
}

void ServerTimeEstimator::Advance(double dt)
{
    if (serverTime <= 0)
        return;
    target += dt;
    double rate = std::clamp((target - (serverTime + dt)) / kMaxDrift, -1.0, 1.0);
    serverTime = serverTime + dt + dt * kMaxDrift * rate;
}

} // namespace Quorvale
