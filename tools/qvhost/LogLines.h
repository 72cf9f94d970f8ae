// LogLines: how the stand-in host prints. Every line it writes, to stdout or stderr, goes
// through PrintLine, which writes the line's control bytes out visibly (Printable), so
// that nothing a script, a world folder or the back end hands over can move the cursor,
// restyle the terminal or start a line of its own. Every line of a log record, the lines
// of a multi-line message and its traceback alike, carries the prefix of whoever logged
// it, so that no line can be taken for another's; the chunks of a packed folder are named
// by the creator's files rather than the bundle's archive paths; and a traceback of
// thousands of frames shows its first and last frames and how many lie between.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvale::Tools {

// Frames a printed traceback keeps from each end; the rest are counted in one line.
inline constexpr size_t kTraceHeadFrames = 10;
inline constexpr size_t kTraceTailFrames = 10;

// Writes line, made printable, and a newline to stream. A write that fails (a full disk,
// a file-size limit, a reader gone, an I/O error) is kept for LostLines to tell.
void PrintLine(std::FILE* stream, std::string_view line);
// The same for the line printf would format.
void PrintFormatted(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each line of a text of several (split at its newlines) after prefix, each made printable.
void PrintLines(std::FILE* stream, const std::string& prefix, std::string_view text);
// Each line of JSON text, made printable as JSON (PrintableJson): what is printed still
// parses, and its strings decode to what they held.
void PrintJsonLines(std::FILE* stream, std::string_view text);

// Flushes stream, keeping a failure as PrintLine does.
void FlushLines(std::FILE* stream);
// The system's error of the first write to stream (stdout or stderr) that failed; 0 while
// every line has reached it.
int LostLines(std::FILE* stream);
// The exit code of a command that would exit with code, once its lines are all out: 2
// when a line could not be written, told on stderr where stdout's were lost (stderr's
// cannot be told); code otherwise.
int ExitCodeWithLostLines(int code);

// The chunk names a world server gives the assets of a bundle packed from a folder
// (their archive paths) and the source files they came from, pairs of (path, file).
// A bundle run names none, so its output keeps the bundle's own names.
void SetSourceFiles(std::vector<std::pair<std::string, std::string>> pathToFile);

// text with every chunk name of a packed asset, as Luau writes a source that is no
// file ([string "Scripts/Vault.script"]), replaced by the asset's file.
std::string WithSourceFiles(std::string text);

// Prints a record: the first line of text after prefix and label (its level, such as
// "error: "), every further line after prefix alone, then, when trace is neither null
// nor empty, the traceback's lines after prefix, its middle left out past the frames
// kept at either end. A record with a label (a warning, an error) and its trace name
// the packed folder's files; a printed line is left as the script wrote it.
void PrintRecord(const std::string& prefix, const char* label, const char* text, const char* trace);

} // namespace Quorvale::Tools
