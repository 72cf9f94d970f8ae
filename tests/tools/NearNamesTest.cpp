// The near-name measure behind every "did you mean": what counts as a slip of the pen, and
// what is a name of its own.
#include "tools/worldpack/NearNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Tools::IsNearName;
using Tools::NameDistanceWithin;
using Tools::NearNameIndex;
using Tools::NearNames;
using Tools::SuffixedNames;

// The measure as a whole table of one name's length times the other's: what the bounded
// measure must agree with wherever the distance is within its bound.
size_t FullTableDistance(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
        {
            size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

TEST(NearNames, SlipsAreNearAndOtherNamesAreNot)
{
    struct Case
    {
        const char* written;
        const char* known;
        bool near;
    };
    const Case cases[] = {
        {"update", "Update", true},        // case only
        {"Upate", "Update", true},         // one edit
        {"LateUpate", "LateUpdate", true}, // one edit in a long name
        {"Satrt", "Start", true},          // a swap is one edit
        {"FixdUpdte", "FixedUpdate", true}, // two edits in a name of seven letters or more
        {"Strt", "Start", true},
        {"Sart1", "Start", false},          // two edits in a short name
        {"Updated", "Update", false},       // a suffix makes a name of its own
        {"Started", "Start", false},
        {"AwakeDone", "Awake", false},
        {"Update", "Update", false},        // the name itself
        {"Jump", "Update", false},
        {"", "Start", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNearName(c.written, c.known), c.near) << c.written << " / " << c.known;
}

// Swaps, one, two and three edits, case, prefixes and suffixes, empty names, and the
// swap whose letters are edited again (which the measure counts as three edits, not two).
TEST(NearNames, TheBoundedMeasureAgreesWithTheWholeTable)
{
    const char* names[] = {"", "a", "ab", "ba", "Start", "Satrt", "start", "Strt", "Sart1", "Stra", "tSart",
                           "Update", "Updated", "pdate", "Upadte", "UPDATE", "Upd", "FixedUpdate", "FixdUpdte",
                           "FxiedUpdaet", "ca", "abc", "Wave", "Wav", "Waves", "Wove", "eWav"};
    for (const char* a : names)
        for (const char* b : names)
        {
            size_t whole = FullTableDistance(a, b);
            for (size_t bound = 0; bound <= 3; ++bound)
                EXPECT_EQ(NameDistanceWithin(a, b, bound), std::min(whole, bound + 1))
                    << '"' << a << "\" / \"" << b << "\" within " << bound;
        }
    EXPECT_EQ(FullTableDistance("ca", "abc"), 3u); // a swapped pair is not edited again
    EXPECT_EQ(NameDistanceWithin("ca", "abc", 3), 3u);
}

// Two long names a letter or two apart: ten times the length costs about ten times the
// time, measured side by side, and names of a million bytes, whose whole table would take
// terabytes, are measured at all.
TEST(NearNames, LongNamesCostTimeInProportionToTheirLength)
{
    auto name = [](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char('a' + (i * 7 + i / 13) % 26);
        return text;
    };
    auto measure = [&](size_t length) {
        std::string known = name(length);
        std::string written = known;
        written[length / 2] = '!';              // one letter off
        std::swap(written[1], written[2]);      // and a swap
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(IsNearName(written, known)) << length;
        EXPECT_FALSE(IsNearName(written + "xy", known)) << length; // three edits
        EXPECT_EQ(NearNames(written, {known}).size(), 1u) << length;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The shorter run's best of three, so that a busy machine does not make it look cheap.
    double shorter = std::min({measure(100000), measure(100000), measure(100000)});
    double longer = measure(1000000);
    std::printf("near names of 100,000 bytes: %.4f s, of 1,000,000: %.4f s, ratio %.1f\n", shorter, longer,
                longer / shorter);
    // A whole table would take a hundred times as long; a fixed allowance covers a short run.
    EXPECT_LT(longer, 10 * 3 * shorter + 0.05) << "100,000 bytes: " << shorter << " s, 1,000,000: " << longer << " s";
}

TEST(NearNames, NamesUpToThreeNearestFirst)
{
    std::vector<std::string> known = {"Waves", "Wave", "Wove", "Wade", "Wake", "Shout"};
    EXPECT_EQ(NearNames("Wav", known), (std::vector<std::string>{"Wave"})); // "Waves" is two edits off a short name
    EXPECT_EQ(NearNames("Wave", known), (std::vector<std::string>{"Waves", "Wove", "Wade"}));
    EXPECT_EQ(NearNames("Wave", known, 1), (std::vector<std::string>{"Waves"}));
    EXPECT_TRUE(NearNames("Nothing", known).empty());
    // A name made with letters fewer is a slip for names of events, values and functions.
    EXPECT_EQ(NearNames("Wave", {"Wav", "Waves"}), (std::vector<std::string>{"Waves"}));
    EXPECT_EQ(NearNames("Wave", {"Wav", "Waves"}, 3, SuffixedNames::MaySlip),
              (std::vector<std::string>{"Wav", "Waves"}));
    EXPECT_TRUE(IsNearName("Updates", "Update", SuffixedNames::MaySlip));
}

// The near names as a scan of every known name measures them: what the index must answer
// for any names in any order.
std::vector<std::string> ScannedNearNames(std::string_view written, const std::vector<std::string>& known, size_t limit,
                                          SuffixedNames suffixed)
{
    std::vector<std::pair<size_t, size_t>> found; // distance, index into known
    for (size_t i = 0; i < known.size(); ++i)
        if (IsNearName(written, known[i], suffixed))
            found.emplace_back(NameDistanceWithin(written, known[i], 3), i);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < found.size() && names.size() < limit; ++i)
        if (std::find(names.begin(), names.end(), known[found[i].second]) == names.end())
            names.push_back(known[found[i].second]);
    return names;
}

// The index against the scan: the table's names, names of few letters that lie within an
// edit or two of many others (case, swaps, repeats, empty), and names past the tree's
// length, each written against all of them, for every limit and both suffix rules.
TEST(NearNames, TheIndexFindsWhatAScanOfEveryNameFinds)
{
    std::vector<std::string> known = {"", "a", "ab", "ba", "Start", "Satrt", "start", "Strt", "Sart1", "Stra",
                                      "tSart", "Update", "Updated", "pdate", "Upadte", "UPDATE", "Upd", "FixedUpdate",
                                      "FixdUpdte", "FxiedUpdaet", "ca", "abc", "Wave", "Wav", "Waves", "Wove", "eWav"};
    std::mt19937 random(66);
    const std::string letters = "aAbB_1";
    for (int i = 0; i < 400; ++i)
    {
        std::string name;
        for (size_t length = random() % 10; length > 0; --length)
            name += letters[random() % letters.size()];
        known.push_back(name);
    }
    std::string longName(300, 'x');
    for (size_t i = 0; i < longName.size(); i += 7)
        longName[i] = 'Y';
    for (std::string variant : {longName, longName + "z", longName.substr(1), longName.substr(0, 299) + "Q"})
        known.push_back(variant);
    std::string swapped = longName;
    std::swap(swapped[10], swapped[11]);
    std::vector<std::string> written = known;
    written.push_back(swapped);
    written.push_back(longName.substr(0, 257));
    written.push_back(longName.substr(0, 258));
    const NearNameIndex index(known);
    for (const std::string& name : written)
        for (size_t limit : {size_t(1), size_t(3), size_t(1000)})
            for (SuffixedNames suffixed : {SuffixedNames::OwnNames, SuffixedNames::MaySlip})
                ASSERT_EQ(index.Near(name, limit, suffixed), ScannedNearNames(name, known, limit, suffixed))
                    << '"' << name << "\" limit " << limit << " suffixed " << int(suffixed);
    EXPECT_TRUE(index.Contains("Wav"));
    EXPECT_FALSE(index.Contains("wav"));
    EXPECT_EQ(index.First(3), (std::vector<std::string>{"", "a", "ab"}));
}

// Lookups against many names, each near one of them (and rarely another): ten times the
// names and lookups cost about ten times the time (a scan of every name for every lookup, a
// hundred times). The names share a prefix and a length, as numbered names do, and differ
// in five letters spread by a stride, so that the names near a lookup are as few among
// many names as among fewer; so do names longer than 256 bytes behind one long prefix.
void LookupsAmong(const std::string& prefix, size_t fewNames)
{
    auto code = [](size_t i) {
        std::string letters;
        for (size_t n = (i * 7919) % 11881376; letters.size() < 5; n /= 26)
            letters += char('a' + n % 26);
        return letters;
    };
    auto measure = [&](size_t count) {
        // CPU time, which other work on a busy machine does not lengthen.
        std::clock_t start = std::clock();
        std::vector<std::string> known;
        for (size_t i = 0; i < count; ++i)
            known.push_back(prefix + "Unheard" + code(i));
        const NearNameIndex index(known);
        size_t found = 0;
        for (size_t i = 0; i < count; ++i)
        {
            std::vector<std::string> near = index.Near(prefix + "Unhaerd" + code(i), 3, SuffixedNames::MaySlip);
            found += near.size();
            EXPECT_EQ(near.front(), prefix + "Unheard" + code(i));
        }
        EXPECT_LT(found, 2 * count);
        return double(std::clock() - start) / CLOCKS_PER_SEC;
    };
    // Each side's best, so that a busy machine does not make either look cheap or dear.
    double fewer = std::min({measure(fewNames), measure(fewNames), measure(fewNames)});
    double more = std::min(measure(10 * fewNames), measure(10 * fewNames));
    std::printf("near names of %zu bytes among %zu names: %.4f s, %zu: %.4f s, ratio %.1f\n", prefix.size() + 12,
                fewNames, fewer, 10 * fewNames, more, more / fewer);
    EXPECT_LT(more, 10 * 3 * fewer + 0.05) << fewNames << ": " << fewer << " s, ten times as many: " << more << " s";
}

TEST(NearNames, LookupsCostTimeInProportionToTheNamesNearThem)
{
    for (const auto& [prefix, fewNames] : {std::pair<std::string, size_t>{"", 2000}, {std::string(300, 'p'), 300}})
    {
        SCOPED_TRACE(prefix.size());
        LookupsAmong(prefix, fewNames);
    }
}

} // namespace
} // namespace Quorvale::Test
