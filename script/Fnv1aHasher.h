// The 64-bit FNV-1a hasher behind type codes, call signatures, identifiers and hashed
// keys, and the two identities built on it.
#pragma once

#include "quorvale/script.h"
#include "schema/Id96.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quorvale {

// Which script-visible type a value or type table is: the hash of the type's name.
using TypeCode = QvTypeCode;
// Which argument types a call carries, so the host can pick an overload.
using CallSignature = QvCallSignature;

class Fnv1aHasher
{
public:
    static constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    static constexpr uint64_t kPrime = 0x100000001b3ull;

    constexpr void AddByte(uint8_t b) { Step(b); }
    constexpr void AddInt32(int32_t v) { AddLittleEndian(uint32_t(v), 4); }
    constexpr void AddUInt64(uint64_t v) { AddLittleEndian(v, 8); }
    constexpr void AddId96(const Id96& id)
    {
        AddInt32(id.w0);
        AddInt32(id.w1);
        AddInt32(id.w2);
    }
    // Text bytes enter sign-extended: the codes of names with bytes from 0x80 up depend on it.
    constexpr void AddString(std::string_view text)
    {
        for (char c : text)
            Step(uint64_t(int64_t(static_cast<signed char>(c))));
    }
    // A null text counts as one zero byte.
    void AddString(const char* text)
    {
        if (text == nullptr)
            Step(0);
        else
            AddString(std::string_view(text));
    }

    constexpr uint32_t Fold32() const { return uint32_t((state >> 32) ^ state); }
    constexpr uint64_t Value() const { return state; }

private:
    constexpr void Step(uint64_t operand) { state = (state ^ operand) * kPrime; }
    constexpr void AddLittleEndian(uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            Step((v >> (8 * i)) & 0xff);
    }

    uint64_t state = kOffsetBasis;
};

// The full 64-bit FNV-1a state of the three words, for hash maps.
struct Id96Hash
{
    size_t operator()(const Id96& id) const
    {
        Fnv1aHasher hasher;
        hasher.AddId96(id);
        return size_t(hasher.Value());
    }
};

constexpr TypeCode HashTypeName(std::string_view name)
{
    Fnv1aHasher hasher;
    hasher.AddString(name);
    return hasher.Value();
}

// The static name record of one native class.
struct TypeName
{
    explicit TypeName(const char* typeName)
        : name(typeName)
        , code(HashTypeName(typeName))
    {
    }

    std::string name;
    TypeCode code;
};

namespace Lua {

inline TypeCode GetTypeCode(const char* name)
{
    Fnv1aHasher hasher;
    hasher.AddString(name);
    return hasher.Value();
}

} // namespace Lua
} // namespace Quorvale
