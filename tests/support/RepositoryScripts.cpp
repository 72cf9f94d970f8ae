// Finds and reads the repository's scripts from the source tree the build was made from.
#include "tests/support/RepositoryScripts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Quorvale::Test {

std::vector<std::string> RepositoryScriptSources()
{
    std::vector<std::filesystem::path> paths;
    for (const char* folder : {"tests", "tools/qvhost/samples", "examples"})
    {
        std::filesystem::path root = std::filesystem::path(QV_SOURCE_ROOT) / folder;
        // A folder missing from the tree is skipped, so the others still yield their scripts.
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        {
            std::string extension = entry.path().extension().string();
            // The match is case-sensitive: a file ending in .LUA is left out.
            if (entry.is_regular_file() && (extension == ".lua" || extension == ".luau"))
                paths.push_back(entry.path());
        }
    }
    // The directory walk yields entries in no fixed order; sorting the full paths gives the same
    // list on every run.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> sources;
    for (const std::filesystem::path& path : paths)
    {
        std::ifstream file(path, std::ios::binary);
        // A file that cannot be opened gives an empty text in its place.
        sources.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return sources;
}

std::string RepositoryFile(const std::string& path)
{
    std::ifstream file(std::filesystem::path(QV_SOURCE_ROOT) / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReferenceExampleSources()
{
    std::istringstream reference(RepositoryFile("docs/SCRIPTING.md"));
    std::vector<std::string> sources;
    std::string line;
    bool inside = false;
    while (std::getline(reference, line))
    {
        // The fence must match the whole line: "```lua " or a line ending in a carriage return
        // opens nothing, and a "```lua" inside a block is kept as text.
        if (!inside && line == "```lua")
        {
            inside = true;
            sources.emplace_back();
        }
        else if (inside && line == "```")
            inside = false;
        else if (inside)
            sources.back() += line + "\n";
    }
    return sources;
}

} // namespace Quorvale::Test
