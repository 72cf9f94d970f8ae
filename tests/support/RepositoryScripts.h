// The Luau sources of the repository that tests run as real scripts: every .lua and .luau
// file of the tests, the examples and the sample world.
#pragma once

#include <string>
#include <vector>

namespace Quorvale::Test {

// Their texts, in the order of their paths.
std::vector<std::string> RepositoryScriptSources();

} // namespace Quorvale::Test
