// The game's command line: its exact text, and that the game parses the link back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/GameCommandLine.h"

namespace Quorvale {
namespace {

using Arguments = std::vector<std::string>;

TEST(LauncherCommandLine, BuildQuotesOnlyWhenNeeded)
{
    struct Case
    {
        std::string link;
        std::string commandLine;
    };
    const Case cases[] = {
        {"qv://world/42?x=1&y=2", "--deep-link qv://world/42?x=1&y=2"},
        // Nothing follows the blank: the game then sees no link argument at all.
        {"", "--deep-link "},
        // Without a blank, tab or quote, backslashes are plain and stay as they are.
        {R"(qv:\\a\b\)", R"(--deep-link qv:\\a\b\)"},
        {"qv://a b", R"(--deep-link "qv://a b")"},
        {"qv://a\tb", "--deep-link \"qv://a\tb\""},
        {R"(qv://"x")", R"(--deep-link "qv://\"x\"")"},
        {R"(a b\)", R"(--deep-link "a b\\")"},
        {R"(a b\\)", R"(--deep-link "a b\\\\")"},
        {R"(a\"b)", R"(--deep-link "a\\\"b")"},
        {R"(a\\ b)", R"(--deep-link "a\\ b")"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(BuildGameCommandLine(item.link), item.commandLine) << item.link;
}

TEST(LauncherCommandLine, LinkParsesBackAsExactlyOneArgument)
{
    const std::string links[] = {
        "qv://plain",
        "qv://with blank",
        "  leading and trailing  ",
        " ",
        "\t",
        "tab\there",
        "\"",
        "\"\"",
        "say \"hi\"",
        "ends with backslash\\",
        "ends with two\\\\",
        "backslash\\\" before quote",
        "\\\\\\\"",
        "a\\b c\\\\d \\\\\\",
        "mixed\t\"q\" \\ \\\\\"",
    };
    for (const std::string& link : links)
        EXPECT_EQ(SplitCommandLine(BuildGameCommandLine(link)), (Arguments{DeepLinkOption, link})) << link;
}

TEST(LauncherCommandLine, SplitFollowsWindowsRules)
{
    struct Case
    {
        std::string commandLine;
        Arguments arguments;
    };
    const Case cases[] = {
        {R"(prog "a b c" d e)", {"prog", "a b c", "d", "e"}},
        {R"(prog "ab\"c" "\\" d)", {"prog", R"(ab"c)", R"(\)", "d"}},
        {R"(prog a\\\b d"e f"g h)", {"prog", R"(a\\\b)", "de fg", "h"}},
        {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
        {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
        {"prog \t x\t\ty  ", {"prog", "x", "y"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog "a""b")", {"prog", R"(a"b)"}},
        // The program name knows no escapes: quotes only group.
        {R"("C:\Program Files\a\" x)", {R"(C:\Program Files\a\)", "x"}},
        {"", {""}},
    };
    for (const Case& item : cases)
        EXPECT_EQ(SplitCommandLine(item.commandLine), item.arguments) << item.commandLine;
}

} // namespace
} // namespace Quorvale
