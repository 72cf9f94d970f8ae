// The near-name measure: a case-blind edit distance with swaps, and the bounds that make a
// name near.
#include "tools/worldpack/NearNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>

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

namespace {

// The distance of a near name; none when the name is not near. measured: the distance
// where a caller knows it already.
std::optional<size_t> NearDistance(std::string_view written, std::string_view known, SuffixedNames suffixed,
                                   std::optional<size_t> measured = std::nullopt)
{
    if (written == known || written.empty())
        return std::nullopt;
    if (suffixed == SuffixedNames::OwnNames && written.size() > known.size() && StartsWithIgnoringCase(written, known))
        return std::nullopt;
    size_t allowed = AllowedEdits(known);
    size_t distance = measured ? *measured : NameDistanceWithin(written, known, allowed);
    if (distance > allowed)
        return std::nullopt;
    return distance;
}

} // namespace

bool IsNearName(std::string_view written, std::string_view known, SuffixedNames suffixed)
{
    return NearDistance(written, known, suffixed).has_value();
}

std::vector<std::string> NearNames(std::string_view written, const std::vector<std::string>& known, size_t limit,
                                   SuffixedNames suffixed)
{
    return NearNameIndex(known).Near(written, limit, suffixed);
}

namespace {

// The most edits any known name may lie from a near one: the walk keeps what is within it,
// and each name it finds is measured again with its own bound.
constexpr size_t kMostEdits = 2;
constexpr size_t kBand = 2 * kMostEdits + 1;
constexpr uint8_t kPast = kMostEdits + 1;

} // namespace

// A lookup's walk down the tree: the written name without its case, and for each depth
// the band of the measure's row (the known name's first depth letters against the
// written name's first i, for i within kMostEdits of depth) and the letter taken there.
struct NearNameIndex::Walk
{
    std::string written;
    std::vector<std::array<uint8_t, kBand>> rows;
    std::vector<char> letters;
    // Each name found with its distance, or kPast where it is yet to be measured.
    std::vector<std::pair<uint32_t, uint8_t>> found;

    // Visits the tree from its root.
    void Down(const NearNameIndex& index);

    uint8_t At(size_t depth, size_t i) const
    {
        if (i + kMostEdits < depth || i > depth + kMostEdits || i > written.size())
            return kPast;
        return rows[depth][i + kMostEdits - depth];
    }
};

NearNameIndex::NearNameIndex(const std::vector<std::string>& known)
{
    // The tree as the names make it, each node's children by letter; then laid out by
    // levels.
    std::vector<std::map<char, uint32_t>> childrenOf(1);
    std::vector<std::vector<uint32_t>> namesAt(1);
    for (const std::string& name : known)
    {
        if (indexOf.count(name) != 0)
            continue;
        uint32_t index = uint32_t(names.size());
        names.push_back(name);
        indexOf.emplace(names.back(), index);
        nextName.push_back(kNone);
        uint32_t node = 0;
        for (char c : name)
        {
            auto [child, added] = childrenOf[node].try_emplace(Lower(c), uint32_t(childrenOf.size()));
            node = child->second;
            if (added)
            {
                childrenOf.emplace_back();
                namesAt.emplace_back();
            }
        }
        // Names that differ only in case end at one node, in the order they came.
        namesAt[node].push_back(index);
    }
    nodes.assign(childrenOf.size(), Node());
    letters.assign(childrenOf.size(), 0);
    std::vector<uint32_t> order = {0}; // the made nodes in their laid-out order
    for (uint32_t at = 0; at < order.size(); ++at)
    {
        uint32_t made = order[at];
        Node& node = nodes[at];
        node.firstChild = uint32_t(order.size());
        node.children = uint32_t(childrenOf[made].size());
        for (const auto& [letter, child] : childrenOf[made])
        {
            letters[order.size()] = letter;
            node.childLetters |= uint64_t(1) << (static_cast<unsigned char>(letter) & 63);
            order.push_back(child);
        }
        for (auto name = namesAt[made].rbegin(); name != namesAt[made].rend(); ++name)
        {
            nextName[*name] = node.name;
            node.name = *name;
        }
    }
}

uint32_t NearNameIndex::Child(uint32_t node, char letter) const
{
    if (node == kNone || (nodes[node].childLetters >> (static_cast<unsigned char>(letter) & 63) & 1) == 0)
        return kNone;
    const Node& parent = nodes[node];
    const char* first = letters.data() + parent.firstChild;
    const void* found = std::memchr(first, letter, parent.children);
    return found == nullptr ? kNone : parent.firstChild + uint32_t(static_cast<const char*>(found) - first);
}

std::vector<std::string> NearNameIndex::First(size_t count) const
{
    return std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(std::min(count, names.size())));
}

// The walk goes depth first with a stack of its own, as deep as the longest name: when a
// node is taken, the rows of its parent and grandparent are the last kept at their depths,
// for every node taken since was below them.
void NearNameIndex::Walk::Down(const NearNameIndex& index)
{
    std::vector<std::pair<uint32_t, size_t>> pending = {{0, 0}};
    while (!pending.empty())
    {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (rows.size() <= depth)
        {
            rows.resize(depth + 1);
            letters.resize(depth + 1);
        }
        letters[depth] = index.letters[node];
        if (!index.Visit(*this, node, depth))
            continue;
        const Node& parent = index.nodes[node];
        for (uint32_t child = parent.firstChild + parent.children; child > parent.firstChild; --child)
            pending.emplace_back(child - 1, depth + 1);
    }
}

bool NearNameIndex::Visit(Walk& walk, uint32_t node, size_t depth) const
{
    std::array<uint8_t, kBand>& row = walk.rows[depth];
    row.fill(kPast);
    const std::string& written = walk.written;
    uint8_t least = kPast;
    size_t first = depth > kMostEdits ? depth - kMostEdits : 0;
    size_t last = std::min(written.size(), depth + kMostEdits);
    for (size_t i = first; i <= last; ++i)
    {
        // The same recurrence as NameDistanceWithin's, a known letter per row.
        uint8_t cell;
        if (depth == 0)
            cell = uint8_t(i);
        else if (i == 0)
            cell = uint8_t(depth);
        else
        {
            char letter = walk.letters[depth];
            uint8_t cost = letter == written[i - 1] ? 0 : 1;
            cell = std::min({uint8_t(walk.At(depth - 1, i) + 1), uint8_t(walk.At(depth, i - 1) + 1),
                             uint8_t(walk.At(depth - 1, i - 1) + cost)});
            if (depth > 1 && i > 1 && letter == written[i - 2] && walk.letters[depth - 1] == written[i - 1])
                cell = std::min(cell, uint8_t(walk.At(depth - 2, i - 2) + 1));
        }
        cell = std::min(cell, kPast);
        row[i + kMostEdits - depth] = cell;
        least = std::min(least, cell);
    }
    if (least == kPast)
        return false;
    if (uint8_t distance = walk.At(depth, written.size()); distance < kPast)
        for (uint32_t name = nodes[node].name; name != kNone; name = nextName[name])
            walk.found.emplace_back(name, distance);
    if (least == kMostEdits)
    {
        // No edit is left: below here a name ends within the bound only where the rest of
        // the written name follows letter for letter, from a cell at the bound, or from a
        // swap of the next known letter with this one, begun a row before. Following those
        // few letters, rather than measuring every branch, keeps a lookup among many names
        // as cheap as among few.
        auto follow = [&](uint32_t from, size_t next) {
            for (; from != kNone && next < written.size(); ++next)
                from = Child(from, written[next]);
            if (from != kNone)
                for (uint32_t name = nodes[from].name; name != kNone; name = nextName[name])
                    walk.found.emplace_back(name, uint8_t(kMostEdits));
        };
        for (size_t i = first; i < written.size() && i <= last; ++i)
            if (walk.At(depth, i) == kMostEdits)
                follow(node, i);
        for (size_t i = 2; depth > 0 && i <= written.size() && i <= depth + kMostEdits + 1; ++i)
            if (walk.At(depth - 1, i - 2) < kMostEdits && walk.letters[depth] == written[i - 1])
                follow(Child(node, written[i - 2]), i);
        return false;
    }
    return true;
}

std::vector<std::string> NearNameIndex::Near(std::string_view written, size_t limit, SuffixedNames suffixed) const
{
    if (written.empty() || limit == 0)
        return {};
    Walk walk;
    for (char c : written)
        walk.written += Lower(c);
    walk.Down(*this);
    std::vector<std::pair<size_t, uint32_t>> found; // distance, index in names
    for (auto [index, distance] : walk.found)
        if (std::optional<size_t> near = NearDistance(written, names[index], suffixed,
                                                      distance < kPast ? std::optional<size_t>(distance) : std::nullopt))
            found.emplace_back(*near, index);
    // A name the walk reached by two ways is found twice, at one distance.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::string> result;
    for (size_t i = 0; i < found.size() && result.size() < limit; ++i)
        result.push_back(names[found[i].second]);
    return result;
}

} // namespace Quorvale::Tools
