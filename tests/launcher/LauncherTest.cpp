// The launcher's dispatch and operations, run over a recording platform.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/DeepLinkBlock.h"
#include "launcher/GameCommandLine.h"
#include "launcher/Launcher.h"
#include "tests/launcher/RecordingPlatform.h"

namespace Quorvale {
namespace {

using Testing::RecordingPlatform;
using Calls = std::vector<std::string>;

// Expected call records, spelled exactly as RecordingPlatform formats them: 11, 12, 13 and 14 are
// its fixed Mapping, Process, Thread and GameWindow values, and 256 is the view size the launcher
// is expected to ask for.
const std::string OpenBlock = std::string("OpenMapping ") + DeepLinkBlockName;
const std::string MapBlock = "MapView 11 256";
const std::string UnmapBlock = "UnmapView block 256";
const std::string CloseMapping = "Close 11";
const std::string FindGameWindow = std::string("FindTopLevelWindow ") + GameWindowClass + " " + GameWindowTitle;
const std::string RestoreGameWindow = "ShowWindowState 14 9";
const std::string RaiseWindow = "BringToForeground 14";
// The platform records only the application path here; the command line the launcher builds goes
// to startedCommandLine and is checked separately.
const std::string StartGame = "StartProcess C:/Games/Lunaveil/Lunaveil.exe";
// Both handles of the started process are closed, process before thread, in every expected list
// below.
const std::string CloseProcess = "Close 12";
const std::string CloseThread = "Close 13";

// Runs the launcher as the system starts it: program name first, then the arguments.
int RunLauncherWith(RecordingPlatform& platform, const std::vector<std::string>& arguments)
{
    // argv[0] is a program name the launcher never reads; the link is argv[1] and the game path
    // argv[2].
    std::vector<const char*> pointers{"Lunaveil.exe"};
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    // Ends the array with a null pointer the way argv does; the pointers borrow from arguments,
    // which outlives the call.
    pointers.push_back(nullptr);
    // argc counts the program name, so two arguments give 3.
    return RunLauncher(platform, static_cast<int>(arguments.size() + 1), pointers.data());
}

TEST(LauncherRun, NoArgumentDoesNothing)
{
    RecordingPlatform platform;
    EXPECT_EQ(RunLauncherWith(platform, {}), 0);
    // argc 0 with an argv holding only the terminator: not even a program name.
    const char* const noArguments[] = {nullptr};
    EXPECT_EQ(RunLauncher(platform, 0, noArguments), 0);
    // Neither form touches the platform, not even to open the mapping.
    EXPECT_TRUE(platform.calls.empty());
}

TEST(LauncherRun, RunningGameGetsLinkAndIsRaised)
{
    RecordingPlatform platform;
    // Filling the block with 0xEE shows which bytes the launcher writes: anything it leaves alone
    // still reads 0xEE afterwards.
    platform.block.fill(0xEE);
    // The counter starts at 3 so the launcher's increment is visible as 4.
    platform.block[DeepLinkCounterOffset] = 3;

    EXPECT_EQ(RunLauncherWith(platform, {"qv://w/1234", "C:/Games/Lunaveil/Lunaveil.exe"}), 0);

    // The mapping is closed before the window is raised, and the game path goes unused.
    EXPECT_EQ(platform.calls,
              (Calls{OpenBlock, MapBlock, UnmapBlock, CloseMapping, FindGameWindow, RestoreGameWindow, RaiseWindow}));
    EXPECT_EQ(std::string(platform.block.begin(), platform.block.begin() + 10), "qv://w/123");
    EXPECT_EQ(platform.block[10], '4');
    EXPECT_EQ(platform.block[11], 0);
    EXPECT_EQ(platform.block[12], 0xEE);
    // The byte at DeepLinkTerminatorOffset reads zero even though it started as 0xEE.
    EXPECT_EQ(platform.block[DeepLinkTerminatorOffset], 0);
    EXPECT_EQ(platform.block[DeepLinkCounterOffset], 4);
}

TEST(LauncherRun, EveryOutcomeMakesOnlyItsCalls)
{
    struct Case
    {
        const char* name;
        // Flips the platform flags for the failure under test on a fresh platform.
        std::function<void(RecordingPlatform&)> arrange;
        std::vector<std::string> arguments;
        Calls calls;
    };
    const std::string path = "C:/Games/Lunaveil/Lunaveil.exe";
    // With no mapped view there is no UnmapView, yet the mapping is still closed and the window
    // raised; with no open mapping there is no MapView or Close at all; a failed start yields no
    // handles, so nothing is closed.
    const Case cases[] = {
        {"view cannot be mapped",
         [](RecordingPlatform& p) { p.viewMaps = false; },
         {"qv://a", path},
         {OpenBlock, MapBlock, CloseMapping, FindGameWindow, RestoreGameWindow, RaiseWindow}},
        {"no game window",
         [](RecordingPlatform& p) { p.windowExists = false; },
         {"qv://a"},
         {OpenBlock, MapBlock, UnmapBlock, CloseMapping, FindGameWindow}},
        {"not running, game path",
         [](RecordingPlatform& p) { p.gameRunning = false; },
         {"qv://a", path},
         {OpenBlock, StartGame, CloseProcess, CloseThread}},
        {"not running, no game path", [](RecordingPlatform& p) { p.gameRunning = false; }, {"qv://a"}, {OpenBlock}},
        {"not running, game fails to start",
         [](RecordingPlatform& p) {
             p.gameRunning = false;
             p.processStarts = false;
         },
         {"qv://a", path},
         {OpenBlock, StartGame}},
        {"further arguments ignored",
         [](RecordingPlatform& p) { p.gameRunning = false; },
         {"qv://a", path, "--other", "x"},
         {OpenBlock, StartGame, CloseProcess, CloseThread}},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        // A fresh platform for each case, so its calls and block don't carry over from the one
        // before.
        RecordingPlatform platform;
        item.arrange(platform);
        const auto blockBefore = platform.block;

        EXPECT_EQ(RunLauncherWith(platform, item.arguments), 0);

        EXPECT_EQ(platform.calls, item.calls);
        // Only when the view was refused must the block be byte-for-byte unchanged; cases where
        // the game is not running leave viewMaps true and skip this check.
        if (!platform.viewMaps)
        {
            EXPECT_EQ(platform.block, blockBefore);
        }
    }
}

TEST(LauncherRun, StartedGameGetsOptionAndLinkAsOneArgument)
{
    // Links with blanks, a tab, quotes, a trailing backslash and an empty link, each of which must
    // survive being quoted into one command line and split back.
    const std::string links[] = {
        "qv://world/7",
        "qv://world/my world?name=a b",
        "qv://tab\there",
        "qv://say \"hello\"",
        "C:\\links\\with blank\\",
        "",
    };
    for (const std::string& link : links)
    {
        SCOPED_TRACE(link);
        RecordingPlatform platform;
        // With no game running the launcher takes the start path, which is where the command line
        // is built.
        platform.gameRunning = false;

        EXPECT_EQ(RunLauncherWith(platform, {link, "C:/Games/Lunaveil/Lunaveil.exe"}), 0);

        ASSERT_EQ(platform.calls, (Calls{OpenBlock, StartGame, CloseProcess, CloseThread}));
        EXPECT_EQ(platform.startedCommandLine, BuildGameCommandLine(link));
        // The command line carries no program name: the option is its first token.
        Calls expected{DeepLinkOption};
        // An empty link is expected to split into the option alone, with no empty second token.
        if (!link.empty())
            expected.push_back(link);
        EXPECT_EQ(SplitCommandLine(platform.startedCommandLine), expected);
    }
}

} // namespace
} // namespace Quorvale
