// ErrorByte: an answer's error byte read as a service's error value. Plain data and one
// function, so that whoever answers the requests (the stand-in back end) reads a byte as
// a script will.
#pragma once

#include <cstdint>
#include <span>

namespace Quorvale::Server::RPC {

// The service's value for an error byte: map[byte], or other for a byte past its end.
constexpr uint16_t MapErrorByte(uint8_t byte, std::span<const uint16_t> map, uint16_t other)
{
    return byte < map.size() ? map[byte] : other;
}

} // namespace Quorvale::Server::RPC
