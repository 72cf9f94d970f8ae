// SceneLayout: what a scene's chunk makes under each network id it takes, found as the
// packer finds it, by running the chunk with stand-ins of the chunk functions that only
// record: OP_NID counts, and OP_G, OP_B, OP_C and OP_A note what they are given each id
// for. A client script's "networkIdInScene" is a place in this list, and it meets its
// counterpart only where the scene makes a behaviour.
#pragma once

#include <cstdint>
#include <optional>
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

    // As errors name it: "the game object \"Yard\"", "a behaviour of \"Yard\"".
    std::string Describe() const;
};

struct SceneLayout
{
    // By place from the scene's first network id: one for each OP_NID the chunk called.
    std::vector<SceneIdHolder> ids;
};

// The layout of the scene the Luau source builds; nothing when the chunk does not run
// through with the stand-ins (it does not compile, raises, or needs what only a server
// has). A chunk that never ends holds the caller, as it would hold the server.
std::optional<SceneLayout> FindSceneLayout(const std::string& source);

} // namespace Quorvale::Tools
