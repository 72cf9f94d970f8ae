// PairedId: the one 64-bit id of a pair of players, the same whichever of the two makes
// it: the larger player id in the high word, the smaller in the low word. It names the
// whisper between the two; since player ids start at 1, it never fits in 32 bits.
#pragma once

#include "quorvale/game.h"

#include <cstdint>

namespace Quorvale {

using PairedId = QvPairedId;

struct PlayerPair
{
    uint32_t larger;
    uint32_t smaller;
};

constexpr PairedId MakePairedId(uint32_t a, uint32_t b)
{
    uint32_t larger = a > b ? a : b;
    uint32_t smaller = a > b ? b : a;
    return (PairedId(larger) << 32) | smaller;
}

// Whether id is written as MakePairedId writes it (the larger id in the high word): the
// same two players written the other way round are not a pair's id.
constexpr bool IsOrderedPairedId(PairedId id)
{
    return uint32_t(id >> 32) >= uint32_t(id);
}

constexpr PlayerPair SplitPairedId(PairedId id)
{
    return PlayerPair{uint32_t(id >> 32), uint32_t(id)};
}

} // namespace Quorvale
