// The three request layouts shared by several request classes (the tables TextRequest,
// TwoTextRequest and PagedRequest of schema/rpc/common.fbs): one builder per layout, and
// a request base per layout whose Build is that builder, so a request class of a layout
// supplies only its table and response types and the texts it was given.
#pragma once

#include "server/rpc/Request.h"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace Quorvale::Server::RPC {

// The limit a paged request leaves out of its table: the schema's default.
inline constexpr uint16_t kDefaultPageLimit = 100;

// Field 0: the text, written even when empty.
flatbuffers::Offset<void> BuildTextRequest(flatbuffers::FlatBufferBuilder& builder, std::string_view text);
// Fields 0 and 1: the two texts, each written even when empty.
flatbuffers::Offset<void> BuildTwoTextRequest(flatbuffers::FlatBufferBuilder& builder, std::string_view first,
                                              std::string_view second);
// Field 0: the text, written even when empty; field 1: the limit, left out when it is the
// default; field 2: the cursor, left out when empty.
flatbuffers::Offset<void> BuildPagedRequest(flatbuffers::FlatBufferBuilder& builder, std::string_view text,
                                            uint16_t limit, std::string_view cursor);

template <class Fbs, class Resp> class TextRequest : public Request<Fbs, Resp>
{
public:
    TextRequest(typename Request<Fbs, Resp>::Callback handler, std::string requestText)
        : Request<Fbs, Resp>(std::move(handler))
        , text(std::move(requestText))
    {
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override
    {
        return BuildTextRequest(builder, text);
    }

    std::string text;
};

template <class Fbs, class Resp> class TwoTextRequest : public Request<Fbs, Resp>
{
public:
    TwoTextRequest(typename Request<Fbs, Resp>::Callback handler, std::string firstText, std::string secondText)
        : Request<Fbs, Resp>(std::move(handler))
        , first(std::move(firstText))
        , second(std::move(secondText))
    {
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override
    {
        return BuildTwoTextRequest(builder, first, second);
    }

    std::string first;
    std::string second;
};

template <class Fbs, class Resp> class PagedRequest : public Request<Fbs, Resp>
{
public:
    PagedRequest(typename Request<Fbs, Resp>::Callback handler, std::string requestText, uint16_t pageLimit,
                 std::string pageCursor)
        : Request<Fbs, Resp>(std::move(handler))
        , text(std::move(requestText))
        , limit(pageLimit)
        , cursor(std::move(pageCursor))
    {
    }

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override
    {
        return BuildPagedRequest(builder, text, limit, cursor);
    }

    std::string text;
    uint16_t limit;
    std::string cursor;
};

} // namespace Quorvale::Server::RPC
