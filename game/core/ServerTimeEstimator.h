// The game's time block: the frame's deltas, the host clock and the estimate of the
// world server's clock, which time-sync answers steer and every client frame advances.
#pragma once

namespace Quorvale {

class ServerTimeEstimator
{
public:
    // A time-sync answer: the server's clock when it answered, and the client time the
    // request carried (echoed back). A sample with a time that is not finite is ignored.
    void AddSample(double serverClock, double sentAt);
    void Advance(double dt);

    double deltaTime = 0;
    double fixedDeltaTime = 0;
    double time = 0;
    // Below zero until the first answer, so that answer jumps the estimate straight to it.
    double serverTime = -0.5;

private:
    double target = 0;      // the server time the estimate steers towards; never moves back
    double smoothing = 0.4; // weight of a new round-trip sample in the running mean
    bool hasSample = false;
    double meanHalfTrip = 0;
};

} // namespace Quorvale
