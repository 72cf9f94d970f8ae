// The Lunaveil program itself on Linux: against a shared block made here, and starting a
// stand-in game that records its arguments when there is no block it may use. The block's
// name is the test process's own, so runs side by side never meet; all steps share it,
// so they run in order inside a single test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "launcher/DeepLinkBlock.h"
#include "launcher/GameCommandLine.h"
#include "tests/launcher/GameBlock.h"

extern "C" char** environ;

namespace Quorvale {
namespace {

namespace fs = std::filesystem;
using Testing::GameBlock;
using Testing::TestBlockName;

const std::string BlockName = TestBlockName();

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A scratch folder of the test's own, for the stand-in game's record and the program's output.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lunaveil-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

struct Outcome
{
    int exitCode = -1;
    std::string output;
};

// Runs Lunaveil with the arguments, its output caught in a file, the stand-in game's record
// going to `recordPath`, and waits for the launcher (not for anything it starts).
Outcome RunLunaveil(const std::vector<std::string>& arguments, const fs::path& scratch, const fs::path& recordPath)
{
    std::vector<std::string> argumentTexts{QV_LUNAVEIL_PATH};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environmentTexts.emplace_back(*entry);
    environmentTexts.push_back("LUNAVEIL_TEST_RECORD=" + recordPath.string());
    environmentTexts.push_back("LUNAVEIL_TEST_BLOCK=" + BlockName);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string outputPath = (scratch / "output").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    Outcome outcome;
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return outcome;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    outcome.output = ReadFile(outputPath);
    return outcome;
}

// The stand-in game's name and arguments (argv[0] first), once it has written them.
std::vector<std::string> AwaitRecordedArguments(const fs::path& recordPath)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(recordPath) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<std::string> arguments;
    const std::string record = ReadFile(recordPath);
    for (std::size_t begin = 0; begin < record.size();)
    {
        const std::size_t end = record.find('\0', begin);
        arguments.push_back(record.substr(begin, end - begin));
        begin = end + 1;
    }
    return arguments;
}

TEST(LauncherProgram, WritesRunningGameBlockElseStartsGame)
{
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const fs::path recordPath = scratch.path / "record";
    const std::string game = QV_RECORDED_GAME_PATH;

    {
        SCOPED_TRACE("game running");
        GameBlock block(BlockName, DeepLinkBlockSize);
        ASSERT_NE(block.bytes, nullptr);
        std::fill_n(block.bytes, DeepLinkBlockSize, 0xEE);
        block.bytes[DeepLinkCounterOffset] = 255;

        const Outcome outcome = RunLunaveil({"qv://world/1 a", game}, scratch.path, recordPath);

        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.bytes)), "qv://world/1 a");
        EXPECT_EQ(block.bytes[15], 0xEE);
        EXPECT_EQ(block.bytes[DeepLinkTerminatorOffset], 0);
        EXPECT_EQ(block.bytes[DeepLinkCounterOffset], 0);
    }
    {
        SCOPED_TRACE("block too small to map");
        GameBlock block(BlockName, 16);
        ASSERT_NE(block.bytes, nullptr);
        std::fill_n(block.bytes, 16, 0xEE);

        const Outcome outcome = RunLunaveil({"qv://world/1", game}, scratch.path, recordPath);

        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(std::count(block.bytes, block.bytes + 16, 0xEE), 16);
    }
    {
        SCOPED_TRACE("block open to other users, or left behind by a game that ended");
        for (const bool gameEnded : {false, true})
        {
            GameBlock block(BlockName, DeepLinkBlockSize, gameEnded ? 0600 : 0666);
            ASSERT_NE(block.bytes, nullptr);
            std::fill_n(block.bytes, DeepLinkBlockSize, 0xEE);
            if (gameEnded)
                block.Release();
            const fs::path startedRecord = scratch.path / (gameEnded ? "record-ended" : "record-open");

            const Outcome outcome = RunLunaveil({"qv://world/3", game}, scratch.path, startedRecord);

            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_EQ(outcome.output, "");
            // The block is left alone, and the game is started as if there were none.
            EXPECT_EQ(block.Contents(DeepLinkBlockSize), std::vector<std::uint8_t>(DeepLinkBlockSize, 0xEE));
            EXPECT_EQ(AwaitRecordedArguments(startedRecord),
                      (std::vector<std::string>{game, DeepLinkOption, "qv://world/3"}));
        }
    }
    {
        SCOPED_TRACE("no arguments, and game not running without a game path");
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"qv://world/1"}})
        {
            const Outcome outcome = RunLunaveil(arguments, scratch.path, recordPath);
            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_EQ(outcome.output, "");
        }
    }
    {
        SCOPED_TRACE("game not running, game path given");
        const std::string link = "qv://world/2?name=\"my world\"\tand more\\";

        const Outcome outcome = RunLunaveil({link, game}, scratch.path, recordPath);

        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.output, "");
        // The game's own path is its name; after it the option, then the link as one argument.
        EXPECT_EQ(AwaitRecordedArguments(recordPath), (std::vector<std::string>{game, DeepLinkOption, link}));
    }
}

} // namespace
} // namespace Quorvale
