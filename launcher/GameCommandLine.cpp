// Building the game's command line and splitting one back into arguments.
#include "launcher/GameCommandLine.h"

#include <cstddef>

namespace Quorvale {

namespace {

bool IsBlank(char character)
{
    // Only space and tab separate arguments.
    return character == ' ' || character == '\t';
}

} // namespace

std::string BuildGameCommandLine(std::string_view link)
{
    std::string commandLine = DeepLinkOption;
    commandLine += ' ';
    commandLine += QuoteArgument(link);
    return commandLine;
}

std::string QuoteArgument(std::string_view argument)
{
    // An argument with no blank and no quote goes out unchanged.
    if (argument.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(argument);

    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char character : argument)
    {
        if (character == '\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes escape only before a quote, so only there are they doubled.
        quoted.append(character == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += character;
        backslashes = 0;
    }
    // Trailing backslashes stand before the closing quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const std::size_t end = commandLine.size();

    std::string program;
    bool quoted = false;
    // The program name has no escapes: a quote toggles quoting and is dropped, and a backslash is
    // kept as it stands.
    for (; at < end && (quoted || !IsBlank(commandLine[at])); ++at)
    {
        if (commandLine[at] == '"')
            quoted = !quoted;
        else
            program += commandLine[at];
    }
    // The program entry is pushed even when empty, so the result always has at least one element.
    arguments.push_back(std::move(program));

    for (;;)
    {
        while (at < end && IsBlank(commandLine[at]))
            ++at;
        if (at == end)
            break;

        std::string argument;
        quoted = false;
        while (at < end && (quoted || !IsBlank(commandLine[at])))
        {
            std::size_t backslashes = 0;
            while (at < end && commandLine[at] == '\\')
            {
                ++backslashes;
                ++at;
            }
            if (at < end && commandLine[at] == '"')
            {
                // 2n backslashes and a quote: n backslashes and a quote that opens or
                // closes; 2n+1: n backslashes and a literal quote.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                {
                    argument += '"';
                    ++at;
                }
                else if (quoted && at + 1 < end && commandLine[at + 1] == '"')
                {
                    argument += '"';
                    at += 2;
                }
                else
                {
                    quoted = !quoted;
                    ++at;
                }
                continue;
            }
            // A backslash run that is not followed by a quote is kept literally, so a\\b keeps
            // both backslashes.
            argument.append(backslashes, '\\');
            // A run that ends at the string's end, or before an unquoted blank, adds no further
            // character, and the loop then ends the argument.
            if (at < end && (quoted || !IsBlank(commandLine[at])))
                argument += commandLine[at++];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace Quorvale
