// PrintableText: text made safe to show on a terminal. A terminal acts on control bytes
// (a carriage return rewrites the line it is on, an escape starts a sequence that
// recolours, clears, retitles the window or writes the clipboard), so a name or message
// that came from a world folder or a script is shown with each of them written out
// visibly instead: "\n", "\r", "\x1b". A tab is kept, as is valid UTF-8 text; the C1
// controls (U+0080 to U+009F, which a terminal may take as the escape sequences they
// abbreviate: U+009B is CSI) and bytes that are no valid UTF-8 are written out byte by
// byte. The result holds no control byte, so it is one line, and escaping it again
// leaves it as it is. A name from outside is also cut before it is shown (Echoed), so
// that a hostile one costs a line, not megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Quorvale::Tools {

std::string Printable(std::string_view text);

// JSON text made printable as JSON: the control bytes, DEL and the C1 controls written as
// JSON's own escapes ("\u007f"), so that the text still parses and its strings decode to
// what they held. Bytes that are no valid UTF-8 are written as U+FFFD, as a JSON writer
// that replaces them writes them.
std::string PrintableJson(std::string_view text);

// A name a line echoes (a key, a kind, a class, the name of a script's object), cut after
// kMaxEchoedBytes, before a whole character, with the count of the bytes left out:
// "Wave... (812 more bytes)".
inline constexpr size_t kMaxEchoedBytes = 200;
std::string Echoed(std::string_view name);

} // namespace Quorvale::Tools
