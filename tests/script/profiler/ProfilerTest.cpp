// The sampling profiler driven as a game drives it (report requests, frames, GC time,
// the keep-alive check), sampling real scripts, with a clock the test controls. Every
// report is finished into its own buffer and read back through the verifier.
#include "script/Profiler.h"
#include "schema/Profiler_generated.h"
#include "schema/Wire.h"
#include "tests/support/ScriptHost.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace Quorvale;
using Lua::Profiler;
using Test::ScriptHost;

namespace {

// The test clock, in seconds: the next scripted reading when there is one, else the
// current time, which then moves on by step.
struct TestClock
{
    static double Read()
    {
        if (!readings.empty())
        {
            double reading = readings.front();
            readings.pop_front();
            return reading;
        }
        double reading = now;
        now += step;
        return reading;
    }

    static inline double now = 0;
    static inline double step = 0;
    static inline std::deque<double> readings;
};

constexpr double kMicrosecond = 1e-6;

struct Report
{
    bool active = false;
    std::map<std::string, uint64_t> entries;
    size_t entryCount = 0;
    uint64_t sampleTotalUs = 0;
    uint64_t gcTotalUs = 0;
    uint64_t sampleCount = 0;
    std::vector<int32_t> frameTimesUs;
    bool sampleTotalWritten = false;
    bool gcTotalWritten = false;
    bool sampleCountWritten = false;
};

class ProfilerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        previousClock = Profiler::SetClock(&TestClock::Read);
        TestClock::now = 100.0;
        TestClock::step = 0;
        TestClock::readings.clear();
        Register("sample", [](lua_State* L) -> int {
            Profiler::OnInterrupt(L, -1);
            return 0;
        });
        Register("advance", [](lua_State* L) -> int {
            TestClock::now += luaL_checknumber(L, 1) * kMicrosecond;
            return 0;
        });
    }

    void TearDown() override { Profiler::SetClock(previousClock); }

    void Register(const char* name, lua_CFunction function)
    {
        qv_Lua_PushString(host.L, name);
        lua_pushcfunction(host.L, function, name);
        qv_Lua_RegisterGlobals(host.L, 1);
    }

    // Asks for a report the way the game answers a debug request: a fresh builder of the
    // shared initial size, no file identifier; then verifies and reads it back.
    Report Request()
    {
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        builder.Finish(profiler.Report(host.L, builder));
        flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
        EXPECT_TRUE(verifier.VerifyBuffer<fbs::realm::ProfilerReport>(nullptr));
        auto* table = flatbuffers::GetRoot<fbs::realm::ProfilerReport>(builder.GetBufferPointer());

        Report report;
        report.active = table->active();
        if (table->entries() != nullptr)
        {
            for (const fbs::realm::ProfilerEntry* entry : *table->entries())
                report.entries[entry->key()->str()] += entry->microseconds();
            report.entryCount = table->entries()->size();
        }
        report.sampleTotalUs = table->sample_total_us();
        report.gcTotalUs = table->gc_total_us();
        report.sampleCount = table->sample_count();
        if (table->frame_times_us() != nullptr)
            report.frameTimesUs.assign(table->frame_times_us()->begin(), table->frame_times_us()->end());
        // Generated tables hide their Table base; the raw view tells which fields were written.
        auto* raw = reinterpret_cast<const flatbuffers::Table*>(table);
        report.sampleTotalWritten = raw->CheckField(fbs::realm::ProfilerReport::VT_SAMPLE_TOTAL_US);
        report.gcTotalWritten = raw->CheckField(fbs::realm::ProfilerReport::VT_GC_TOTAL_US);
        report.sampleCountWritten = raw->CheckField(fbs::realm::ProfilerReport::VT_SAMPLE_COUNT);
        return report;
    }

    // Runs source as the chunk "Door"; its Open function is defined on line 12.
    void RunDoor(const std::string& body)
    {
        std::string source = std::string(11, '\n') + body;
        ASSERT_EQ(host.Run(source, 1, "=Door"), 1) << (host.Errors().empty() ? "" : host.Errors()[0]);
    }

    ScriptHost host;
    Profiler profiler;
    Profiler::Clock previousClock = nullptr;
};

// Door's two functions only move the clock on: the interrupts around their calls and
// returns take the samples. Luau gives the main chunk line 1 as its first line.
const char* const kOpenKey = "Door,Open,12;Door,,1";
const char* const kCloseKey = "Door,Close,15;Door,,1";
const char* const kDoorScript = "local function Open(us)\n"  // line 12
                                "    advance(us)\n"
                                "end\n"
                                "local function Close(us)\n" // line 15
                                "    advance(us)\n"
                                "end\n";

} // namespace

TEST_F(ProfilerTest, FirstReportStartsAnEmptyProfiler)
{
    EXPECT_FALSE(profiler.IsActive());
    profiler.AddGcTime(50); // inactive: ignored
    profiler.BeginFrame();
    profiler.EndFrame();

    Report report = Request();
    EXPECT_TRUE(profiler.IsActive());
    EXPECT_TRUE(report.active);
    EXPECT_EQ(report.entryCount, 0u);
    EXPECT_EQ(report.sampleTotalUs, 0u);
    EXPECT_EQ(report.gcTotalUs, 0u);
    EXPECT_EQ(report.sampleCount, 0u);
    EXPECT_TRUE(report.frameTimesUs.empty());
    // Fields equal to their defaults are not written.
    EXPECT_FALSE(report.sampleTotalWritten || report.gcTotalWritten || report.sampleCountWritten);
    EXPECT_EQ(lua_callbacks(host.L)->interrupt, &Profiler::OnInterrupt);
}

TEST_F(ProfilerTest, ReportCarriesWhatWasSampledSinceThePreviousOne)
{
    Request();
    TestClock::now += 1.0;
    profiler.BeginFrame();
    // Each interrupt charges the time since the previous one to the stack seen there.
    // The first sample of the frame (at Open's first return, 5 us) charges nothing but
    // records the stack; Close's 7 us go to Open, the last Open's 3 us to Close.
    RunDoor(std::string(kDoorScript) + "Open(5) Open(20) Close(7) Open(3)\nreturn true\n");
    TestClock::now += 4 * kMicrosecond;
    profiler.EndFrame();
    TestClock::now += 1.0;

    Report report = Request();
    EXPECT_EQ(report.entries, (std::map<std::string, uint64_t>{{kOpenKey, 27}, {kCloseKey, 3}}));
    EXPECT_EQ(report.entryCount, 2u);
    EXPECT_EQ(report.sampleCount, 3u);
    EXPECT_EQ(report.sampleTotalUs, 35u);
    EXPECT_EQ(report.frameTimesUs, (std::vector<int32_t>{39}));
    EXPECT_TRUE(report.active);

    // Everything was handed over: the next report is empty again.
    Report next = Request();
    EXPECT_EQ(next.entryCount, 0u);
    EXPECT_EQ(next.sampleTotalUs, 0u);
    EXPECT_TRUE(next.frameTimesUs.empty());
}

TEST_F(ProfilerTest, LongIntervalsAreDroppedAndKeepTheStack)
{
    Request();
    profiler.BeginFrame();
    // Open records its stack; Close returns 1.5 s later and that sample is dropped
    // without reading the stack, so Open's key is still current when the chunk's next
    // call charges 10 us. The chunk's own stack then takes exactly one second, which
    // still counts.
    RunDoor(std::string(kDoorScript) + "Open(1) Close(1500000) advance(10) Open(1000000)\nreturn true\n");
    Report report = Request();
    EXPECT_EQ(report.entries, (std::map<std::string, uint64_t>{{kOpenKey, 10}, {"Door,,1", 1000000}}));
    EXPECT_EQ(report.sampleCount, 2u);
    EXPECT_EQ(report.sampleTotalUs, 1000011u);
}

TEST_F(ProfilerTest, StackKeysNameEveryFrame)
{
    Request();
    // Only the host function samples here, so the stack includes a C frame.
    lua_callbacks(host.L)->interrupt = nullptr;
    profiler.BeginFrame();
    RunDoor("local function Open()\n" // line 12
            "    advance(1) sample()\n"
            "end\n"
            "Open() advance(4) sample() advance(2) sample()\n"
            "return true\n");
    Report report = Request();
    EXPECT_EQ(report.entries, (std::map<std::string, uint64_t>{{"[C],sample,;Door,Open,12;Door,,1", 4},
                                                               {"[C],sample,;Door,,1", 2}}));
}

TEST_F(ProfilerTest, InterruptsSampleAndFramesExcludeSamplerOverhead)
{
    Request();
    // Every reading of the clock moves it on by 1 us: each sample costs 1 us of overhead
    // and two interrupts lie 2 us apart.
    TestClock::step = kMicrosecond;
    profiler.BeginFrame();
    RunDoor("local function Spin()\n" // line 12
            "    local total = 0\n"
            "    for i = 1, 200 do total += i end\n"
            "    return total\n"
            "end\n"
            "return Spin()\n");
    profiler.EndFrame();
    TestClock::step = 0;

    Report report = Request();
    ASSERT_GT(report.sampleCount, 200u);
    uint64_t charged = 0;
    for (const auto& [key, microseconds] : report.entries)
        charged += microseconds;
    EXPECT_EQ(charged, 2 * report.sampleCount);
    EXPECT_GT(report.entries["Door,Spin,12;Door,,1"], 2 * 200u);
    // The first interval after the frame's start (1 us) is counted but charged to no stack.
    EXPECT_EQ(report.sampleTotalUs, charged + 1);
    // n samples make the frame 2n + 1 readings long, n us of it spent in the sampler.
    EXPECT_EQ(report.frameTimesUs, (std::vector<int32_t>{int32_t(report.sampleCount + 2)}));
}

TEST_F(ProfilerTest, GcTimeAndFrameTimesAreRounded)
{
    Request();
    profiler.AddGcTime(0);
    Report withoutGc = Request();
    EXPECT_EQ(withoutGc.entryCount, 0u);
    EXPECT_FALSE(withoutGc.gcTotalWritten);

    profiler.AddGcTime(12.4);
    profiler.AddGcTime(-3);
    TestClock::readings = {200.0, 200.0 + 12.4 * kMicrosecond, 300.0, 300.0 + 7.6 * kMicrosecond};
    profiler.BeginFrame();
    profiler.EndFrame();
    profiler.BeginFrame();
    profiler.EndFrame();
    profiler.EndFrame(); // no frame open: nothing
    TestClock::now = 300.0;

    Report report = Request();
    EXPECT_EQ(report.entries, (std::map<std::string, uint64_t>{{Profiler::kGcKey, 12}}));
    EXPECT_EQ(report.gcTotalUs, 12u);
    EXPECT_EQ(report.frameTimesUs, (std::vector<int32_t>{12, 8}));
}

TEST_F(ProfilerTest, FrameWithoutTimeBeyondTheSamplerAppendsNothing)
{
    Request();
    // Frame start 200 s; the sample reads 200 s + 10 us and ends its work at + 50 us;
    // the frame ends at + 30 us: 30 us long with 40 us of sampler overhead.
    TestClock::readings = {200.0, 200.0 + 10 * kMicrosecond, 200.0 + 50 * kMicrosecond, 200.0 + 30 * kMicrosecond};
    profiler.BeginFrame();
    profiler.Sample(host.L);
    profiler.EndFrame();
    TestClock::now = 200.0;
    EXPECT_TRUE(Request().frameTimesUs.empty());
}

TEST_F(ProfilerTest, KeepAliveStopsAndTheNextRequestStartsAfresh)
{
    Request(); // at 100 s
    profiler.AddGcTime(5);
    TestClock::now = 103.0;
    profiler.CheckTimeout();
    EXPECT_TRUE(profiler.IsActive());

    TestClock::now = 103.5;
    profiler.CheckTimeout();
    EXPECT_FALSE(profiler.IsActive());
    EXPECT_EQ(lua_callbacks(host.L)->interrupt, nullptr);

    // Stopped: frames and samples do nothing; the next request starts a new profile.
    profiler.BeginFrame();
    RunDoor(std::string(kDoorScript) + "Open(5) Open(5)\nreturn true\n");
    profiler.EndFrame();
    Report report = Request();
    EXPECT_TRUE(report.active);
    EXPECT_EQ(report.entryCount, 0u);
    EXPECT_EQ(report.sampleTotalUs, 0u);
    EXPECT_TRUE(report.frameTimesUs.empty());
    EXPECT_TRUE(profiler.IsActive());
}

TEST_F(ProfilerTest, StopLeavesAnotherInterruptInPlace)
{
    auto otherInterrupt = [](lua_State*, int) {};
    Request();
    lua_callbacks(host.L)->interrupt = otherInterrupt;
    profiler.Stop();
    EXPECT_FALSE(profiler.IsActive());
    EXPECT_EQ(lua_callbacks(host.L)->interrupt, +otherInterrupt);
    lua_callbacks(host.L)->interrupt = nullptr;

    // Once stopped, the state is no longer mapped to the profiler: a stale hook finds nothing.
    lua_callbacks(host.L)->interrupt = &Profiler::OnInterrupt;
    RunDoor(std::string(kDoorScript) + "Open(5) Open(5)\nreturn true\n");
    EXPECT_FALSE(profiler.IsActive());
    lua_callbacks(host.L)->interrupt = nullptr;
    profiler.Stop(); // already stopped: nothing

    {
        Profiler scoped;
        flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
        scoped.Report(host.L, builder);
        EXPECT_EQ(lua_callbacks(host.L)->interrupt, &Profiler::OnInterrupt);
    }
    EXPECT_EQ(lua_callbacks(host.L)->interrupt, nullptr); // the destructor stops
}
