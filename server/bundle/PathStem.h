// PathStem: the name an archive bundle gives an entry, from its path. Header-only, so the
// world packer names a script's class from its archive path exactly as the server will.
#pragma once

#include <string>
#include <string_view>

namespace Quorvale {

// The stem of a path as a file-system path library gives it, with both separators and a
// drive prefix recognised whatever the platform, so a bundle names its entries the same
// everywhere: the file name after the last '/' or backslash (ending at a ':'), without its
// last extension; a leading dot starts no extension, and "." and ".." stay whole.
inline std::string PathStem(std::string_view path)
{
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        start = 2;
    size_t separator = path.find_last_of("/\\");
    if (separator != std::string_view::npos && separator + 1 > start)
        start = separator + 1;
    std::string_view file = path.substr(start);
    file = file.substr(0, file.find(':'));
    if (file == "." || file == "..")
        return std::string(file);
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(file);
    return std::string(file.substr(0, dot));
}

} // namespace Quorvale
