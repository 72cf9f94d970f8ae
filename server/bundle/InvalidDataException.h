// InvalidDataException: thrown when bundle bytes are not what their format requires (an
// archive without its magic, or cut short inside a record). Its reason says what is wrong
// with the bytes; the reader that throws it is the context.
#pragma once

#include <exception>

namespace Quorvale {

class InvalidDataException : public std::exception
{
public:
    // The reason must be a constant text: the exception outlives the reader that threw it.
    explicit InvalidDataException(const char* reason = nullptr)
        : reason(reason)
    {
    }

    // Null when the thrower gave no reason.
    const char* Reason() const noexcept { return reason; }
    const char* what() const noexcept override { return reason != nullptr ? reason : "invalid bundle data"; }

private:
    const char* reason;
};

} // namespace Quorvale
