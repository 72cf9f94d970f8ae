// The Linux platform's shared blocks on the real system: only the user's own private block
// that a running game still maps is opened; any other is as good as none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "launcher/LinuxPlatform.h"
#include "tests/launcher/GameBlock.h"

namespace Quorvale {
namespace {

using Testing::GameBlock;
using Testing::TestBlockName;

// Opens the block by its name and says whether the platform accepted it.
bool Opens(LinuxPlatform& platform, const std::string& name)
{
    const Handle mapping = platform.OpenMapping(name.c_str());
    platform.Close(mapping);
    return mapping != Handle::None;
}

TEST(LauncherLinuxPlatform, OpensOnlyAPrivateBlockThatAGameMaps)
{
    struct Case
    {
        const char* name;
        mode_t mode;
        bool gameEnded;
        bool opens;
    };
    const Case cases[] = {
        {"running game's block", 0600, false, true},
        {"readable by the group", 0640, false, false},
        {"writable by others", 0602, false, false},
        {"open to everyone", 0666, false, false},
        {"left behind by a game that ended", 0600, true, false},
    };
    LinuxPlatform platform;
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        GameBlock block(TestBlockName(), DeepLinkBlockSize, item.mode);
        ASSERT_NE(block.bytes, nullptr);
        if (item.gameEnded)
            block.Release();

        EXPECT_EQ(Opens(platform, block.name), item.opens);
    }
    EXPECT_FALSE(Opens(platform, TestBlockName()));
}

TEST(LauncherLinuxPlatform, AnotherUsersBlockIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a block to another user";
    LinuxPlatform platform;
    GameBlock block(TestBlockName(), DeepLinkBlockSize, 0600);
    ASSERT_NE(block.bytes, nullptr);
    ASSERT_TRUE(Opens(platform, block.name));

    // Someone else's block, even one closed to everyone else and mapped.
    const uid_t nobody = 65534;
    ASSERT_TRUE(block.GiveTo(nobody));

    EXPECT_FALSE(Opens(platform, block.name));
}

} // namespace
} // namespace Quorvale
