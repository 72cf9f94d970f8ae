// How close a name a creator wrote is to one the system knows: the measure behind every
// "did you mean" of the packer and the stand-in host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvale::Tools {

// The edit distance of two names, a swap of two neighbours counting as one edit, letters
// compared without their case; bound + 1 for any distance past bound. It takes time in
// proportion to the names' length times bound, and room in proportion to bound alone.
size_t NameDistanceWithin(std::string_view a, std::string_view b, size_t bound);

// Whether a written name that is a known one with letters added is a name of its own, as
// `Updated` is no misspelt `Update` among special methods, or may be a slip like any
// other, as `Wave` sent where `Wav` was made.
enum class SuffixedNames
{
    OwnNames,
    MaySlip,
};

// Whether `written` is near `known` without being it: equal but for case, one edit away,
// or two for a known name of seven letters or more.
bool IsNearName(std::string_view written, std::string_view known,
                SuffixedNames suffixed = SuffixedNames::OwnNames);

// Up to `limit` of `known` that are near `written`, nearest first; among equals, in the
// order given.
std::vector<std::string> NearNames(std::string_view written, const std::vector<std::string>& known,
                                   size_t limit = 3, SuffixedNames suffixed = SuffixedNames::OwnNames);

} // namespace Quorvale::Tools
