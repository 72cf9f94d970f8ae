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

size_t NameDistanceWithin(std::string_view a, std::string_view b, size_t bound)
{
    // The measure counts a swap of neighbours as one edit, as long as no letter of the
    // swap is edited again. Its table never falls along a diagonal, and no cell lies
    // closer than the difference of its row and column, so only the band of cells within
    // bound of the diagonal can lead to an answer within bound: three rows of that band
    // are all that is kept, and a row whose every cell is past bound ends the measure.
    const size_t longer = std::max(a.size(), b.size());
    const size_t shorter = std::min(a.size(), b.size());
    if (longer - shorter > bound)
        return bound + 1;
    const size_t past = bound + 1;
    const size_t width = 2 * bound + 1;
    // Row i's cell for column j sits at j - i + bound.
    std::vector<size_t> before(width, past), previous(width, past), current(width, past);
    auto at = [&](const std::vector<size_t>& row, size_t i, size_t j) {
        // Columns outside the band of row i are past the bound, as are those past the table.
        if (j + bound < i || j > i + bound || j > b.size())
            return past;
        return row[j + bound - i];
    };
    for (size_t j = 0; j <= std::min(bound, b.size()); ++j)
        previous[j + bound] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        std::fill(current.begin(), current.end(), past);
        size_t first = i > bound ? i - bound : 0;
        size_t last = std::min(b.size(), i + bound);
        size_t least = past;
        for (size_t j = first; j <= last; ++j)
        {
            size_t cell;
            if (j == 0)
                cell = i;
            else
            {
                size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
                cell = std::min({at(previous, i - 1, j) + 1, at(current, i, j - 1) + 1,
                                 at(previous, i - 1, j - 1) + cost});
                if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                    cell = std::min(cell, at(before, i - 2, j - 2) + 1);
            }
            cell = std::min(cell, past);
            current[j + bound - i] = cell;
            least = std::min(least, cell);
        }
        if (least == past)
            return past;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return at(previous, a.size(), b.size());
}

bool IsNearName(std::string_view written, std::string_view known, SuffixedNames suffixed)
{
    if (written == known || written.empty())
        return false;
    if (suffixed == SuffixedNames::OwnNames && written.size() > known.size() && StartsWithIgnoringCase(written, known))
        return false;
    size_t allowed = AllowedEdits(known);
    return NameDistanceWithin(written, known, allowed) <= allowed;
}

std::vector<std::string> NearNames(std::string_view written, const std::vector<std::string>& known, size_t limit,
                                   SuffixedNames suffixed)
{
    std::vector<std::pair<size_t, size_t>> found; // distance, index into known
    for (size_t i = 0; i < known.size(); ++i)
        if (IsNearName(written, known[i], suffixed))
            found.emplace_back(NameDistanceWithin(written, known[i], AllowedEdits(known[i])), i);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < found.size() && names.size() < limit; ++i)
        if (std::find(names.begin(), names.end(), known[found[i].second]) == names.end())
            names.push_back(known[found[i].second]);
    return names;
}

} // namespace Quorvale::Tools
