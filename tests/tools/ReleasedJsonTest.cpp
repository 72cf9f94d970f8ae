// A JSON tree let go of where memory has run out: however many trees a failing process
// drops, each is emptied without a destructor that needs memory.
#include "tools/worldpack/ReleasedJson.h"

#include "tests/support/AllocationFaults.h"

#include <gtest/gtest.h>

#include <array>
#include <list>
#include <string>

namespace Quorvale::Test {
namespace {

using Tools::ReleasedJson;

// Trees past the room kept for them are lost on purpose, which a leak checker reports.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeaksChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeaksChecked = true;
#else
constexpr bool kLeaksChecked = false;
#endif
#else
constexpr bool kLeaksChecked = false;
#endif

TEST(ReleasedJson, TreesDroppedWithNoMemoryLeftAreEmptiedWithoutOne)
{
    // More trees than the room kept for them, as a folder's reading of many refused
    // members unwinds; each deep enough that its destructor would need a stack.
    constexpr int kTrees = 20;
    std::list<ReleasedJson> trees(kLeaksChecked ? 1 : kTrees);
    for (ReleasedJson& tree : trees)
    {
        nlohmann::json* node = &tree.value;
        for (int depth = 0; depth < 100; ++depth)
            node = &(*node)["child"];
        *node = std::string(64, 'x');
    }
    // Told once the fault is over: a failed expectation needs memory to say so.
    std::array<bool, kTrees> emptied{};
    RefusedBy refused = RefusedBy::Nothing;
    {
        AllocationFault fault(0, Refusal::FromThenOn);
        size_t n = 0;
        for (ReleasedJson& tree : trees)
        {
            ReleasedJson::Release(tree.value);
            emptied[n++] = tree.value.is_null();
        }
        trees.clear();
        refused = fault.Refused();
    }
    EXPECT_EQ(refused, RefusedBy::Runtime);
    for (size_t n = 0; n < (kLeaksChecked ? 1 : kTrees); ++n)
        EXPECT_TRUE(emptied[n]) << "tree " << n;

    // With memory, a tree is taken apart and freed.
    ReleasedJson::Json freed = {{"a", {1, 2, {{"b", "c"}}}}};
    ReleasedJson::Release(freed);
    EXPECT_TRUE(freed.is_null());
}

} // namespace
} // namespace Quorvale::Test
