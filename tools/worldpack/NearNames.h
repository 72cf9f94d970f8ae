// How close a name a creator wrote is to one the system knows: the measure behind every
// "did you mean" of the packer and the stand-in host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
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

// Known names kept for many lookups, each answered as NearNames answers it over the same
// names in the same order. Every distinct name is kept once, its letters without their
// case in a tree, so that a lookup walks only the branches that stay within two edits of
// what is written, whatever the number of names: its time grows with the names near it,
// not with all of them, however long they are: a long name is a path of the tree as a
// short one is, and the walk keeps its own stack.
class NearNameIndex
{
public:
    NearNameIndex() = default;
    // Names given more than once are kept once, where first given.
    explicit NearNameIndex(const std::vector<std::string>& known);
    // Its lookup table holds views of its own names: moved, never copied.
    NearNameIndex(NearNameIndex&&) = default;
    NearNameIndex& operator=(NearNameIndex&&) = default;
    NearNameIndex(const NearNameIndex&) = delete;
    NearNameIndex& operator=(const NearNameIndex&) = delete;

    bool Contains(std::string_view name) const { return indexOf.count(name) != 0; }
    bool Empty() const { return names.empty(); }
    // The first count distinct names, in the order given.
    std::vector<std::string> First(size_t count) const;
    std::vector<std::string> Near(std::string_view written, size_t limit = 3,
                                  SuffixedNames suffixed = SuffixedNames::OwnNames) const;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    // The tree laid out by levels: a node's children lie side by side, in the order of
    // their letters, and so do their letters in `letters`, so that a walk finds a child
    // in a line or two of memory however many names there are.
    struct Node
    {
        uint32_t firstChild = 0;
        uint32_t children = 0;
        // The first name ending here, by its index in names; the rest follow in nextName.
        uint32_t name = kNone;
        // A bit for each letter of a child (its low six bits): most letters a walk follows
        // lead nowhere, and this tells so without a look at the children.
        uint64_t childLetters = 0;
    };
    struct Walk;
    // The child of node by its letter (without case); kNone when it has none.
    uint32_t Child(uint32_t node, char letter) const;
    // The walk's row for node at depth, and the names it finds there; whether the walk
    // goes on to its children.
    bool Visit(Walk& walk, uint32_t node, size_t depth) const;

    // A deque: the views in indexOf stay valid as the index is moved.
    std::deque<std::string> names;
    std::unordered_map<std::string_view, uint32_t> indexOf;
    std::vector<uint32_t> nextName;
    std::vector<Node> nodes = std::vector<Node>(1);
    // Each node's letter, without case.
    std::vector<char> letters = std::vector<char>(1);
};

} // namespace Quorvale::Tools
