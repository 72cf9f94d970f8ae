// SceneLayout: what a scene's chunk makes under each network id it takes, found as the
// packer finds it, by running the chunk with stand-ins of the chunk functions that only
// record: OP_NID counts, and OP_G, OP_B, OP_C and OP_A note what they are given each id
// for. A client script's "networkIdInScene" is a place in this list, and it meets its
// counterpart only where the scene makes a behaviour.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Tools {

// What the server makes under one of a scene's network ids.
struct SceneIdHolder
{
    enum class Kind : uint8_t
    {
        // Taken with OP_NID and given to nothing.
        Nothing,
        Behaviour,
        GameObject,
        Transform,
        Character,
        Anchor,
    };
    Kind kind = Kind::Nothing;
    // The game object it is, or is of (OP_G's name, or the name of the object OP_B, OP_C
    // or OP_A adds to).
    std::string object;
    // A behaviour's script id as the server reads what OP_B was given (24 lower-case
    // hexadecimal digits); empty when OP_B was given no text or number.
    std::string script = {};

    // As errors name it: "the game object \"Yard\"", "a behaviour of \"Yard\"", the name cut
    // as echoes are.
    std::string Describe() const;
};

// A bound a layout ran past.
enum class LayoutBound : uint8_t
{
    None,
    // kLayoutSteps of Luau's interrupts.
    Steps,
    // kLayoutMemory held by the chunk's state.
    Memory,
    // The system's memory, short of kLayoutMemory: an address-space limit, the memory the
    // machine has.
    SystemMemory,
    // kLayoutTime of the chunk's own CPU time.
    Time,
    // What was left of the pack's kPackLayoutTime of CPU time.
    Pack,
    // kLayoutWallFactor times the chunk's CPU bound, in wall-clock time.
    Wall,
    // What was left of the pack's wall-clock time for layouts.
    PackWall,
};

struct SceneLayout
{
    enum class Outcome : uint8_t
    {
        // The chunk ran through: ids holds what it made.
        Known,
        // It did not compile, raised, or needed what only a server has.
        NotRunThrough,
        // It ran past a bound (named by bound): it loops or allocates without end here,
        // and may do so on the server too; or the pack had no time left for it.
        Unfinished,
        // The packer could not lay it out (error says why: no process to run it in, one
        // that died), which says nothing of the chunk.
        Failed,
    };
    Outcome outcome = Outcome::Known;
    // By place from the scene's first network id: one for each OP_NID the chunk called.
    std::vector<SceneIdHolder> ids;
    // NotRunThrough: the chunk's error as Luau gives it, after the scene's name and line
    // ("Arena.scene.luau:1: the arena is not built yet"), cut as echoes are; empty when the
    // chunk does not compile or its error has no text. Failed: why.
    std::string error = {};
    // NotRunThrough: the error is a library's refusal of a value the stand-ins answered in
    // a server's place (the error names the call: "got OP_P.layer"), so a server may well
    // run the chunk through.
    bool needsServer = false;
    // Unfinished: the bound it ran past.
    LayoutBound bound = LayoutBound::None;
    // NotRunThrough: whether the chunk did not compile or raised, and what its error held.
    enum class Failure : uint8_t
    {
        DoesNotCompile,
        Raises,
        // It raised an empty text (error("", 0)).
        NoText,
        // It raised a value whose __tostring failed.
        TextNotMade,
    };
    Failure failure = Failure::DoesNotCompile;
    // NoText and TextNotMade: the chunk's line where it raised; 0 when none is known.
    uint32_t line = 0;
    // Known: what the chunk returns where the array of the behaviours it makes belongs
    // (its second result): empty for such an array, else the type it returned ("nil"),
    // or "*" for a table holding what OP_B did not make.
    std::string returned = {};
    // Known: each text (or number) the chunk gives OP_B as a script id or OP_AS as an
    // asset id, once, with the line of the chunk's own top-level statement that gave it
    // (0 when none is known).
    struct Reference
    {
        enum class Kind : uint8_t
        {
            Script,
            Asset,
        };
        Kind kind;
        uint32_t line;
        // The id the server looks up for it, as 24 lower-case hexadecimal digits (the zero
        // id for text that is no id); empty where it looks up none (OP_AS given anything
        // but a text of 24 characters).
        std::string id;
        // What the chunk gave, printable and cut as echoes are; empty when it is the id
        // itself, in any case.
        std::string given = {};
    };
    std::vector<Reference> references = {};
};

// The sanitizer's build spends several times the CPU time on the same chunk: its time
// bounds are that many times the others'.
#if defined(__SANITIZE_ADDRESS__)
#define QV_LAYOUT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_LAYOUT_SANITIZED 1
#endif
#endif
#ifndef QV_LAYOUT_SANITIZED
#define QV_LAYOUT_SANITIZED 0
#endif
#if QV_LAYOUT_SANITIZED
inline constexpr int kLayoutTimeScale = 4;
#else
inline constexpr int kLayoutTimeScale = 1;
#endif

// A chunk is laid out in a child process of its own, in a Luau state of its own, which
// ends it once it has passed this many of Luau's interrupts (one at each loop's turn and
// each call: a scene of ten thousand objects takes about a hundred thousand), holds more
// than this much memory, or has spent this much CPU time of its own. Time is measured in
// the child's CPU time, so that a machine busy with other work refuses no scene a free
// one packs; a child that waits on nothing is also ended once it has run
// kLayoutWallFactor times its CPU bound in wall-clock time. The time is the parent's to
// keep: it ends the child at either bound whatever the chunk is doing, a long library
// call (a search of a long needle, a sort) included. Every bound is far above what a
// scene takes.
inline constexpr uint64_t kLayoutSteps = 10'000'000;
inline constexpr size_t kLayoutMemory = size_t(64) << 20;
inline constexpr std::chrono::milliseconds kLayoutTime{2000 * kLayoutTimeScale};
inline constexpr int kLayoutWallFactor = 5;
// The CPU time every layout of one pack shares, and kLayoutWallFactor times it in
// wall-clock time: a chunk laid out once either has run out gets what is left, a chunk
// after that is not run at all.
inline constexpr std::chrono::milliseconds kPackLayoutTime{10000 * kLayoutTimeScale};

// The clocks a layout's time is kept by: the system's, or a test's own that runs faster
// or stands still, which shows the same bounds in milliseconds.
class LayoutClock
{
public:
    virtual ~LayoutClock() = default;
    // CPU time as the bounds count it, for what a process spent by the system's clock.
    virtual std::chrono::nanoseconds Cpu(std::chrono::nanoseconds system) const { return system; }
    // The system's CPU time in which this clock counts the given time, which a child's
    // own CPU limit is set from.
    virtual std::chrono::nanoseconds SystemCpu(std::chrono::nanoseconds counted) const { return counted; }
    // Wall-clock time as the bounds count it.
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }

    // The system's clocks.
    static const LayoutClock& System();
};

// What is left of one pack's time for layouts, from when it is made, by its clock.
struct PackLayoutTime
{
    explicit PackLayoutTime(const LayoutClock& clock = LayoutClock::System())
        : clock(&clock)
        , wallDeadline(clock.Now() + kPackLayoutTime * kLayoutWallFactor)
    {
    }

    const LayoutClock* clock;
    std::chrono::nanoseconds cpuLeft = kPackLayoutTime;
    std::chrono::steady_clock::time_point wallDeadline;
};

// How a warning or refusal names the bound, as "it ran past the layout's 2 seconds of CPU
// time".
std::string DescribeBound(LayoutBound bound);

// The layout of the scene the chunk builds, from its bytecode as the packer compiled it
// (empty: the source did not compile), the chunk named by name in its errors, ended at
// its bounds or when the pack's time runs out, whichever comes first; the CPU time it
// spent is taken from the pack's. Never throws.
SceneLayout FindSceneLayout(const std::string& name, const std::vector<uint8_t>& code, PackLayoutTime& pack);

} // namespace Quorvale::Tools
