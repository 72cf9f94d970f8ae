// The shared request layouts as bytes: each builder's table read back through the
// schema's own tables of those layouts, verified, with the fields it stores.
#include <gtest/gtest.h>

#include "schema/Wire.h"
#include "schema/rpc/common_generated.h"
#include "server/rpc/RequestLayouts.h"
#include "tests/schema/WireInspect.h"

#include <functional>
#include <string>
#include <vector>

namespace Quorvale::Server::RPC {
namespace {

using Builder = flatbuffers::FlatBufferBuilder;
using Voffsets = std::vector<flatbuffers::voffset_t>;
using Testing::StoredFields;

// The table the build wrote, as the finished buffer's root, after the verifier of Fbs
// accepted the bytes.
template <class Fbs> const Fbs* Finish(Builder& builder, flatbuffers::Offset<void> table)
{
    // The table becomes the buffer's root. The verifier checks its offsets against the buffer's
    // size before GetRoot reads it.
    builder.Finish(flatbuffers::Offset<Fbs>(table.o));
    flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
    // nullptr skips the file identifier check.
    EXPECT_TRUE(verifier.VerifyBuffer<Fbs>(nullptr));
    return flatbuffers::GetRoot<Fbs>(builder.GetBufferPointer());
}

TEST(RequestLayouts, TextsAreWrittenEvenWhenEmpty)
{
    // The empty text and a non-empty text go through the same checks.
    for (const std::string& text : {std::string(), std::string("key")})
    {
        Builder one;
        const auto* textTable = Finish<Wire::rpc::TextRequest>(one, BuildTextRequest(one, text));
        // Voffset 4 is stored even for the empty text, so the field is written and not left out as
        // a default.
        EXPECT_EQ(StoredFields(textTable), Voffsets({4}));
        ASSERT_NE(textTable->text(), nullptr);
        EXPECT_EQ(textTable->text()->str(), text);

        Builder two;
        const auto* twoTable = Finish<Wire::rpc::TwoTextRequest>(two, BuildTwoTextRequest(two, text, "second"));
        // Both texts are stored, at voffsets 4 and 6.
        EXPECT_EQ(StoredFields(twoTable), Voffsets({4, 6}));
        ASSERT_NE(twoTable->first(), nullptr);
        EXPECT_EQ(twoTable->first()->str(), text);
        EXPECT_EQ(twoTable->second()->str(), "second");
    }
}

TEST(RequestLayouts, APagedRequestLeavesOutTheDefaultLimitAndAnEmptyCursor)
{
    struct Case
    {
        std::string text;
        uint16_t limit;
        std::string cursor;
        Voffsets stored;
    };
    // Voffsets 4, 6 and 8 are text, limit and cursor. The text is always stored. The limit is left
    // out only when it equals kDefaultPageLimit, so 0 is still written. The cursor is left out
    // when it is empty.
    const Case cases[] = {
        {"holder", kDefaultPageLimit, "", {4}},
        {"holder", 50, "", {4, 6}},
        {"", kDefaultPageLimit, "next", {4, 8}},
        {"holder", 0, "next", {4, 6, 8}},
    };
    for (const Case& item : cases)
    {
        Builder builder;
        const auto* table =
            Finish<Wire::rpc::PagedRequest>(builder, BuildPagedRequest(builder, item.text, item.limit, item.cursor));
        EXPECT_EQ(StoredFields(table), item.stored) << item.limit << " '" << item.cursor << "'";
        ASSERT_NE(table->text(), nullptr);
        EXPECT_EQ(table->text()->str(), item.text);
        EXPECT_EQ(table->limit(), item.limit);
        // An absent cursor is compared as the empty string.
        EXPECT_EQ(table->cursor() != nullptr ? table->cursor()->str() : std::string(), item.cursor);
    }
}

} // namespace
} // namespace Quorvale::Server::RPC
