// The sampling profiler: the interrupt-driven sampler, frame and GC accounting, the
// keep-alive, and the report written as a ProfilerReport table.
#include "script/Profiler.h"

#include "script/Fnv1aHasher.h"

#include "schema/Profiler_generated.h"

#include <charconv>

namespace Quorvale::Lua {
namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;

struct MainThreadHash
{
    size_t operator()(lua_State* L) const
    {
        Fnv1aHasher hasher;
        hasher.AddUInt64(uint64_t(reinterpret_cast<uintptr_t>(L)));
        return size_t(hasher.Value());
    }
};

// The interrupt callback gets only a state; this finds the profiler of its main thread.
std::unordered_map<lua_State*, Profiler*, MainThreadHash>& Profilers()
{
    static std::unordered_map<lua_State*, Profiler*, MainThreadHash> profilers;
    return profilers;
}

Profiler::Clock currentClock = &lua_clock;

double Now()
{
    return currentClock();
}

uint64_t RoundMicroseconds(double microseconds)
{
    return uint64_t(microseconds + 0.5);
}

} // namespace

Profiler::~Profiler()
{
    Stop();
}

Profiler::Clock Profiler::SetClock(Clock replacement)
{
    Clock previous = currentClock;
    currentClock = replacement != nullptr ? replacement : &lua_clock;
    return previous;
}

void Profiler::Start(lua_State* state)
{
    L = lua_mainthread(state);
    callbacks = lua_callbacks(L);
    totals.clear();
    gcTotal = 0;
    sampleTotal = 0;
    sampleCount = 0;
    frameTimes.clear();
    frameStart = 0;
    overhead = 0;
    currentKey.clear();
    lastSample = Now();
    Profilers()[L] = this;
    active = true;
    callbacks->interrupt = &Profiler::OnInterrupt;
}

flatbuffers::Offset<fbs::realm::ProfilerReport> Profiler::Report(lua_State* state, flatbuffers::FlatBufferBuilder& builder)
{
    if (!active)
        Start(state);
    lastReport = Now();

    std::vector<flatbuffers::Offset<fbs::realm::ProfilerEntry>> entries;
    entries.reserve(totals.size() + 1);
    for (const auto& [key, microseconds] : totals)
        entries.push_back(fbs::realm::CreateProfilerEntry(builder, builder.CreateString(key), RoundMicroseconds(microseconds)));
    if (gcTotal > 0)
        entries.push_back(fbs::realm::CreateProfilerEntry(builder, builder.CreateString(kGcKey), RoundMicroseconds(gcTotal)));

    // Frame times keep the low 32 bits of their rounded 64-bit value.
    std::vector<int32_t> frames;
    frames.reserve(frameTimes.size());
    for (double microseconds : frameTimes)
        frames.push_back(int32_t(int64_t(microseconds + 0.5)));

    auto entryVector = builder.CreateVector(entries);
    auto frameVector = builder.CreateVector(frames);
    uint64_t sampleTotalUs = RoundMicroseconds(sampleTotal);
    uint64_t gcTotalUs = RoundMicroseconds(gcTotal);
    uint64_t samples = sampleCount;

    // Each report carries what accumulated since the previous one; the current stack
    // and the sample clock carry on.
    totals.clear();
    gcTotal = 0;
    sampleTotal = 0;
    sampleCount = 0;
    frameTimes.clear();

    return fbs::realm::CreateProfilerReport(builder, true, entryVector, sampleTotalUs, gcTotalUs, samples, frameVector);
}

void Profiler::OnInterrupt(lua_State* L, int gc)
{
    auto& profilers = Profilers();
    auto found = profilers.find(lua_mainthread(L));
    if (found == profilers.end())
        return;
    try
    {
        found->second->Sample(L);
    }
    catch (...)
    {
        // Out of memory for a key: the sample is lost, the script runs on.
    }
}

void Profiler::Sample(lua_State* state)
{
    if (!active)
        return;
    double now = Now();
    double elapsed = (now - lastSample) * kMicrosecondsPerSecond;
    lastSample = now;
    if (elapsed <= 0 || elapsed > kMaxSampleMicroseconds)
        return;

    sampleTotal += elapsed;
    if (!currentKey.empty())
    {
        totals[currentKey] += elapsed;
        ++sampleCount;
    }
    BuildStackKey(state);
    currentKey.swap(scratchKey);
    overhead += (Now() - now) * kMicrosecondsPerSecond;
}

// Innermost frame first: "source,name,linedefined" per frame, joined by ";"; the name
// only when there is one and the line only when above 0, both commas always.
void Profiler::BuildStackKey(lua_State* state)
{
    scratchKey.clear();
    lua_Debug ar;
    // One walk down the stack, not one from the top per level.
    lua_StackCursor cursor = {};
    for (int level = 0; lua_getinfoat(state, level, "sn", &ar, &cursor) != 0; ++level)
    {
        if (level > 0)
            scratchKey += ';';
        scratchKey += ar.short_src != nullptr ? ar.short_src : "";
        scratchKey += ',';
        if (ar.name != nullptr)
            scratchKey += ar.name;
        scratchKey += ',';
        if (ar.linedefined > 0)
        {
            char digits[16];
            auto written = std::to_chars(digits, digits + sizeof(digits), ar.linedefined);
            scratchKey.append(digits, written.ptr);
        }
    }
}

void Profiler::BeginFrame()
{
    if (!active)
        return;
    frameStart = Now();
    overhead = 0;
    currentKey.clear();
    // Time between frames is never charged.
    lastSample = frameStart;
}

void Profiler::EndFrame()
{
    if (!active || frameStart <= 0)
        return;
    double length = (Now() - frameStart) * kMicrosecondsPerSecond - overhead;
    frameStart = 0;
    if (length > 0)
        frameTimes.push_back(length);
}

void Profiler::AddGcTime(double microseconds)
{
    if (active && microseconds > 0)
        gcTotal += microseconds;
}

void Profiler::CheckTimeout()
{
    if (active && Now() - lastReport > kKeepAliveSeconds)
        Stop();
}

void Profiler::Stop()
{
    if (!active)
        return;
    active = false;
    // An interrupt function installed since the start belongs to someone else.
    if (callbacks->interrupt == &Profiler::OnInterrupt)
        callbacks->interrupt = nullptr;
    auto& profilers = Profilers();
    if (auto found = profilers.find(L); found != profilers.end() && found->second == this)
        profilers.erase(found);
    L = nullptr;
    callbacks = nullptr;
    totals.clear();
    currentKey.clear();
    scratchKey.clear();
    frameTimes.clear();
    gcTotal = 0;
    sampleTotal = 0;
    sampleCount = 0;
    overhead = 0;
}

} // namespace Quorvale::Lua
