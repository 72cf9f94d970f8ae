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
    // A behaviour's script id as OP_B was given it, when that is 24 hexadecimal digits
    // (lower case); empty otherwise.
    std::string script = {};

    // As errors name it: "the game object \"Yard\"", "a behaviour of \"Yard\"".
    std::string Describe() const;
};

struct SceneLayout
{
    enum class Outcome : uint8_t
    {
        // The chunk ran through: ids holds what it made.
        Known,
        // It did not compile, raised, or needed what only a server has.
        NotRunThrough,
        // It ran past the instruction budget or the memory cap: it loops or allocates
        // without end here, and may do so on the server too.
        Unfinished,
    };
    Outcome outcome = Outcome::Known;
    // By place from the scene's first network id: one for each OP_NID the chunk called.
    std::vector<SceneIdHolder> ids;
};

// A chunk is laid out in a Luau state of its own, which ends it once it has passed this
// many of Luau's interrupts (one at each loop's turn and each call: a scene of ten
// thousand objects takes about a hundred thousand), holds more than this much memory, or
// has run this long: a step may be long native work (hashing a long string, sorting a
// big table), so the steps alone do not bound the time. Every bound is far above what a
// scene takes, and the time is seen at the first interrupt after it.
inline constexpr uint64_t kLayoutSteps = 10'000'000;
inline constexpr size_t kLayoutMemory = size_t(64) << 20;
inline constexpr std::chrono::milliseconds kLayoutTime{2000};

// The layout of the scene the Luau source builds. Never throws.
SceneLayout FindSceneLayout(const std::string& source);

} // namespace Quorvale::Tools
