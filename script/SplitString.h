// Splitting object paths and similar texts.
#pragma once

#include <string>
#include <vector>

namespace Quorvale {

// The non-empty pieces between delimiters, in order.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

} // namespace Quorvale
