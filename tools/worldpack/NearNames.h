// How close a name a creator wrote is to one the system knows: the measure behind every
// "did you mean" of the packer and the stand-in host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvale::Tools {

// The edit distance of two names, a swap of two neighbours counting as one edit, letters
// compared without their case.
size_t NameDistance(std::string_view a, std::string_view b);

// Whether `written` is near `known` without being it: equal but for case, one edit away,
// or two for a known name of seven letters or more. A known name with a suffix
// (`Updated` for `Update`) is a name of its own, never near.
bool IsNearName(std::string_view written, std::string_view known);

// Up to `limit` of `known` that are near `written`, nearest first; among equals, in the
// order given.
std::vector<std::string> NearNames(std::string_view written, const std::vector<std::string>& known,
                                   size_t limit = 3);

} // namespace Quorvale::Tools
