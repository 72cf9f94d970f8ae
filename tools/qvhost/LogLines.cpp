// LogLines: the one way a line is printed, and a log record printed line by line under
// its prefix, with the packed chunks named by their files and a long traceback cut in its
// middle.
#include "tools/qvhost/LogLines.h"

#include "tools/worldpack/PrintableText.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace Quorvale::Tools {
namespace {

std::vector<std::pair<std::string, std::string>> sourceFiles;

// The error of the first failed write to stdout and to stderr.
int lostOutput = 0;
int lostError = 0;

void KeepFailure(std::FILE* stream)
{
    int& lost = stream == stderr ? lostError : lostOutput;
    if (lost == 0)
        lost = errno != 0 ? errno : EIO;
}

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A record that ends with its newline has no empty line after it.
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The line that stands for the frames a long trace leaves out.
std::string CutMark(std::string_view count)
{
    return "... " + std::string(count) + " frames left out ...";
}

// Luau's own stack walk (the trace of a log call) cuts a deep stack itself, to the same
// ten frames at either end, and marks the cut "... (+N frames)"; the count is the same
// but the words are printed ours, so that every long stack reads alike.
std::string WithOurCutMark(const std::string& frame)
{
    static constexpr const char* kLuauCutStart = "... (+";
    static constexpr const char* kLuauCutEnd = " frames)";
    size_t startLength = std::strlen(kLuauCutStart);
    size_t endLength = std::strlen(kLuauCutEnd);
    if (frame.size() <= startLength + endLength || frame.compare(0, startLength, kLuauCutStart) != 0 ||
        frame.compare(frame.size() - endLength, endLength, kLuauCutEnd) != 0)
        return frame;
    std::string count = frame.substr(startLength, frame.size() - startLength - endLength);
    if (count.find_first_not_of("0123456789") != std::string::npos)
        return frame;
    return CutMark(count);
}

} // namespace

void PrintLine(std::FILE* stream, std::string_view line)
{
    std::string printed = Printable(line);
    printed += '\n';
    errno = 0;
    if (std::fwrite(printed.data(), 1, printed.size(), stream) != printed.size() || std::ferror(stream))
        KeepFailure(stream);
}

void FlushLines(std::FILE* stream)
{
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream))
        KeepFailure(stream);
}

int LostLines(std::FILE* stream)
{
    return stream == stderr ? lostError : lostOutput;
}

int ExitCodeWithLostLines(int code)
{
    FlushLines(stdout);
    if (lostOutput != 0)
        PrintFormatted(stderr, "qvhost: cannot write standard output: %s", std::strerror(lostOutput));
    return lostOutput != 0 || lostError != 0 ? 2 : code;
}

void PrintFormatted(std::FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string line(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(line.data(), line.size() + 1, format, arguments);
    va_end(arguments);
    PrintLine(stream, line);
}

void PrintLines(std::FILE* stream, const std::string& prefix, std::string_view text)
{
    for (const std::string& line : Lines(text))
        PrintLine(stream, prefix + line);
}

void PrintJsonLines(std::FILE* stream, std::string_view text)
{
    for (const std::string& line : Lines(text))
        PrintLine(stream, PrintableJson(line));
}

void SetSourceFiles(std::vector<std::pair<std::string, std::string>> pathToFile)
{
    sourceFiles.clear();
    // A file is named inside a record's text, which is split at its newlines: one line.
    for (auto& [path, file] : pathToFile)
        sourceFiles.emplace_back("[string \"" + path + "\"]", Printable(file));
}

std::string WithSourceFiles(std::string text)
{
    for (const auto& [chunkName, file] : sourceFiles)
        for (size_t at = text.find(chunkName); at != std::string::npos; at = text.find(chunkName, at + file.size()))
            text.replace(at, chunkName.size(), file);
    return text;
}

void PrintRecord(const std::string& prefix, const char* label, const char* text, const char* trace)
{
    std::string record = text != nullptr ? text : "";
    // What a script prints stays as it printed it, even an error text it caught; the
    // library's own reports and their stacks name the files.
    std::vector<std::string> lines = Lines(*label != '\0' ? WithSourceFiles(record) : record);
    PrintLine(stdout, prefix + label + lines.front());
    for (size_t i = 1; i < lines.size(); ++i)
        PrintLine(stdout, prefix + lines[i]);

    if (trace != nullptr && *trace != '\0')
    {
        std::vector<std::string> frames = Lines(WithSourceFiles(trace));
        size_t kept = kTraceHeadFrames + kTraceTailFrames;
        // Leaving out a single frame would take as many lines as printing it.
        bool cut = frames.size() > kept + 1;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            if (cut && i == kTraceHeadFrames)
            {
                PrintLine(stdout, prefix + CutMark(std::to_string(frames.size() - kept)));
                i = frames.size() - kTraceTailFrames;
            }
            PrintLine(stdout, prefix + WithOurCutMark(frames[i]));
        }
    }
    FlushLines(stdout);
}

} // namespace Quorvale::Tools
