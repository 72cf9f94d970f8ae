// Lua::Profiler: the sampling profiler of one game. It rides on Luau's interrupt
// callback, charging the time between two interrupts to the call stack seen at the
// first, and records frame lengths and the garbage-collection time the game reports.
// A debugger starts it by asking for a report and keeps it alive by asking again.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace fbs::realm {
struct ProfilerReport;
}

namespace Quorvale::Lua {

class Profiler
{
public:
    // Seconds; lua_clock unless replaced.
    using Clock = double (*)();

    // Key of the garbage-collection entry of a report, shaped like a stack key.
    static constexpr const char* kGcKey = "GC,GC,";
    // Seconds without a report request after which the profiler stops.
    static constexpr double kKeepAliveSeconds = 3.0;
    // Sample intervals longer than this (a paused or stalled VM) are dropped.
    static constexpr double kMaxSampleMicroseconds = 1000000.0;

    Profiler() = default;
    // Stops the profiler: the state it profiles must still be open.
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Writes what accumulated since the previous report and clears it; starts the
    // profiler on L's main thread when it is inactive (that first report is empty).
    flatbuffers::Offset<fbs::realm::ProfilerReport> Report(lua_State* L, flatbuffers::FlatBufferBuilder& builder);
    // The interrupt callback: samples for the profiler of L's main thread, if any.
    static void OnInterrupt(lua_State* L, int gc);
    void Sample(lua_State* L);
    void BeginFrame();
    void EndFrame();
    void AddGcTime(double microseconds);
    // Stops the profiler when no report was asked for within the keep-alive time.
    void CheckTimeout();
    void Stop();

    bool IsActive() const { return active; }

    // Replaces the clock of every profiler (null restores lua_clock); returns the previous one.
    static Clock SetClock(Clock clock);

private:
    void Start(lua_State* L);
    void BuildStackKey(lua_State* L);

    lua_State* L = nullptr;
    lua_Callbacks* callbacks = nullptr; // the state's own record; valid while L is open
    std::unordered_map<std::string, double> totals;
    std::string scratchKey;
    double gcTotal = 0;
    double sampleTotal = 0;
    uint64_t sampleCount = 0;
    std::string currentKey;
    std::vector<double> frameTimes;
    double frameStart = 0;
    double overhead = 0;
    double lastSample = 0;
    double lastReport = 0;
    bool active = false;
};

} // namespace Quorvale::Lua
