// InvalidDataException: thrown when bundle bytes are not what their format requires (an
// archive without its magic). It carries no message; the reader that throws it is the
// context.
#pragma once

#include <exception>

namespace Quorvale {

class InvalidDataException : public std::exception
{
};

} // namespace Quorvale
