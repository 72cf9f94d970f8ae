// The near-name measure behind every "did you mean": what counts as a slip of the pen, and
// what is a name of its own.
#include "tools/worldpack/NearNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

using Tools::IsNearName;
using Tools::NearNames;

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

TEST(NearNames, NamesUpToThreeNearestFirst)
{
    std::vector<std::string> known = {"Waves", "Wave", "Wove", "Wade", "Wake", "Shout"};
    EXPECT_EQ(NearNames("Wav", known), (std::vector<std::string>{"Wave"})); // "Waves" is two edits off a short name
    EXPECT_EQ(NearNames("Wave", known), (std::vector<std::string>{"Waves", "Wove", "Wade"}));
    EXPECT_EQ(NearNames("Wave", known, 1), (std::vector<std::string>{"Waves"}));
    EXPECT_TRUE(NearNames("Nothing", known).empty());
}

} // namespace
} // namespace Quorvale::Test
