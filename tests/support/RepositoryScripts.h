// The Luau sources of the repository that tests run as real scripts: every .lua and .luau
// file of the tests, the examples and the sample world, and the scripting reference's examples.
#pragma once

#include <string>
#include <vector>

namespace Quorvale::Test {

// Their texts, in the order of their paths.
std::vector<std::string> RepositoryScriptSources();

// The scripts of the scripting reference's examples: every ```lua block of docs/SCRIPTING.md.
std::vector<std::string> ReferenceExampleSources();

// A file of the source tree by its path from the root, or an empty text when there is none.
std::string RepositoryFile(const std::string& path);

} // namespace Quorvale::Test
