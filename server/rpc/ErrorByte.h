// ErrorByte: an answer's error byte read as a service's error value. Plain functions, so
// that whoever answers the requests (the stand-in back end) reads a byte as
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

// A response's value: its table's error byte through the map, or missing when the answer
// carried no table of the request's kind.
template <class Table>
constexpr uint16_t MapTableError(const Table* table, std::span<const uint16_t> map, uint16_t other, uint16_t missing)
{
    return table != nullptr ? MapErrorByte(table->error(), map, other) : missing;
}

} // namespace Quorvale::Server::RPC
