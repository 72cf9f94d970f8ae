// Splitting object paths and similar texts.
#include "script/SplitString.h"

namespace Quorvale {

std::vector<std::string> SplitString(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // Looping while start equals the size still reads the piece after the last delimiter; an empty
    // text makes one pass and yields no pieces.
    while (start <= text.size())
    {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        // Drops empty pieces from leading, trailing or adjacent delimiters, so "/a//b/" gives
        // {"a", "b"}.
        if (end > start)
            pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return pieces;
}

} // namespace Quorvale
