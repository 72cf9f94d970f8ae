// PrintableText: text made safe to show on a terminal. A terminal acts on control bytes
// (a carriage return rewrites the line it is on, an escape starts a sequence that
// recolours, clears, retitles the window or writes the clipboard), so a name or message
// that came from a world folder or a script is shown with each of them written out
// visibly instead: "\n", "\r", "\x1b". A tab is kept, as is valid UTF-8 text; the C1
// controls (U+0080 to U+009F, which a terminal may take as the escape sequences they
// abbreviate: U+009B is CSI) and bytes that are no valid UTF-8 are written out byte by
// byte. The result holds no control byte, so it is one line, and escaping it again
// leaves it as it is.
#pragma once

#include <string>
#include <string_view>

namespace Quorvale::Tools {

std::string Printable(std::string_view text);

} // namespace Quorvale::Tools
