// The near-name measure: a case-blind edit distance with swaps, and the bounds that make a
// name near.
#include "tools/worldpack/NearNames.h"

#include <algorithm>
#include <cctype>

namespace Quorvale::Tools {
namespace {

char Lower(char c)
{
    return char(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

// Names of seven letters or more may lie two edits away; shorter ones one.
size_t AllowedEdits(std::string_view known)
{
    constexpr size_t kLongName = 7;
    return known.size() >= kLongName ? 2 : 1;
}

} // namespace

size_t NameDistance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
        {
            size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

bool IsNearName(std::string_view written, std::string_view known)
{
    if (written == known || written.empty())
        return false;
    if (written.size() > known.size() && StartsWithIgnoringCase(written, known))
        return false;
    size_t allowed = AllowedEdits(known);
    // Names whose lengths differ by more than the edits allowed are never near: not measured.
    if (std::max(written.size(), known.size()) - std::min(written.size(), known.size()) > allowed)
        return false;
    return NameDistance(written, known) <= allowed;
}

std::vector<std::string> NearNames(std::string_view written, const std::vector<std::string>& known, size_t limit)
{
    std::vector<std::pair<size_t, size_t>> found; // distance, index into known
    for (size_t i = 0; i < known.size(); ++i)
        if (IsNearName(written, known[i]))
            found.emplace_back(NameDistance(written, known[i]), i);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < found.size() && names.size() < limit; ++i)
        if (std::find(names.begin(), names.end(), known[found[i].second]) == names.end())
            names.push_back(known[found[i].second]);
    return names;
}

} // namespace Quorvale::Tools
