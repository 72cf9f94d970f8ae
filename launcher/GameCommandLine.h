// The game's command line for a deep link, quoted and split by the Windows rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Quorvale {

inline constexpr char DeepLinkOption[] = "--deep-link";

// "--deep-link", a blank, then the link as one argument. The option is the first token:
// no program name stands in front of it.
std::string BuildGameCommandLine(std::string_view link);

// The argument unchanged when it holds no blank, tab or double quote; otherwise enclosed
// in double quotes, with its quotes escaped and the backslashes before them (and at its
// end) doubled.
std::string QuoteArgument(std::string_view argument);

// Splits a command line the way a Windows program's start-up code does: the first token
// by the program-name rule (quotes group, backslashes are plain), the others with
// backslash escapes before double quotes.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

} // namespace Quorvale
