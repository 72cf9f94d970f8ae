// The payments service against the stand-in back end: products and purchases listed in
// pages, purchases the host reports delivered to the script's handler and acknowledged,
// or acknowledged as not delivered when no script can take them; the records' getters;
// its argument checks and the errors of hostile or missing answers.
#include "schema/EnvelopeReader.h"
#include "schema/Id96.h"
#include "server/rpc/Payments.h"
#include "server/rpc/ServiceSupport.h"
#include "tests/server/rpc/ServiceWorld.h"
#include "tools/backend/PaymentsAnswers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace Quorvale::Test {
namespace {

namespace payments = Wire::rpc::payments;

// Counts the server log lines that contain the text anywhere in them, so a case can require that a
// message was logged exactly once and not merely that it was logged.
size_t LogCount(const std::string& text)
{
    return size_t(std::count_if(ServerLog().begin(), ServerLog().end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

struct ShopWorld : LinkedWorld
{
    ShopWorld()
    {
        // Joins player 1 with the user id "buyer". Purchases for "buyer" find this player, and
        // game.players[1] in the scripts refers to it.
        host.Push(JoinWithRole(1, "buyer", {}, 0));
        link.Step();
        // hub.keep(name) returns a callback that stores all of its arguments as one table under
        // hub[name]. A check can then read, for example, hub.products[3] as the third argument the
        // callback received.
        EXPECT_TRUE(Run("function hub.keep(name) return function(...) hub[name] = {...} end end"));
    }

    // The host reports a purchase by the user; returns its id.
    std::string Purchase(const std::string& userId, const std::string& productId = "gem_pack")
    {
        // The product defaults to "gem_pack", so most cases name only the buyer.
        return Tools::BackEnd::NotifyPurchase(link.BackEnd(), userId, productId);
    }
    // The acknowledgements sent so far.
    std::vector<const payments::AcknowledgePurchaseRequest*> Acknowledgements() const
    {
        // Scans every request the link recorded and keeps those whose payload is an
        // acknowledgement. The pointers point into the link's own stored requests, so they are
        // only valid while the world lives.
        std::vector<const payments::AcknowledgePurchaseRequest*> found;
        for (size_t i = 0; i < link.Requests().size(); ++i)
            if (const auto* ack = Tools::BackEnd::RequestPayload<payments::AcknowledgePurchaseRequest>(*link.Request(i)))
                found.push_back(ack);
        return found;
    }
};

TEST(Payments, APurchaseReachesTheHandlerWhichAcknowledgesIt)
{
    ShopWorld world;
    // The handler copies the purchase's fields and the player's id into hub, then acknowledges the
    // purchase as delivered with a callback that stores the error.
    ASSERT_TRUE(world.Run(R"(
        Payments.PurchaseHandler = function(purchase, player)
            hub.purchase = purchase
            hub.delivered = {purchase.id, purchase.product_id, purchase.user_id, purchase.purchase_date, player.id}
            Payments.AcknowledgePurchase(purchase, true, hub.keep('acknowledged'))
        end
        hub.handlerSet = Payments.PurchaseHandler ~= nil
    )"));
    std::string id = world.Purchase("buyer");
    // After Settle, the handler has run and its acknowledgement has been answered, as the checks
    // that follow require.
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.handlerSet and hub.delivered[1] == '" + id + "' and hub.delivered[2] == 'gem_pack'"));
    EXPECT_TRUE(world.Holds("hub.delivered[3] == 'buyer' and hub.delivered[4] == 1700000000 and hub.delivered[5] == 1"));
    EXPECT_TRUE(world.Holds("hub.acknowledged[1] == PaymentsError.None"));
    std::vector<const payments::AcknowledgePurchaseRequest*> acks = world.Acknowledgements();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(SentText(acks[0]->purchase_id()), id);
    // An acknowledgement as delivered leaves the undelivered field out of the table entirely,
    // rather than storing it as false.
    EXPECT_FALSE(HasField(acks[0], payments::AcknowledgePurchaseRequest::VT_UNDELIVERED));

    // A second acknowledgement is the back end's to refuse.
    ASSERT_TRUE(world.Run("Payments.AcknowledgePurchase(hub.purchase, true, hub.keep('again'))"));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.again[1] == PaymentsError.PurchaseAlreadyAcknowledged"));
}

// A purchase no script can take is logged and acknowledged as not delivered, once.
TEST(Payments, AnUndeliverablePurchaseIsAcknowledgedAsNotDelivered)
{
    // Each case gives a setup script, the user id that makes the purchase, and the log message
    // expected exactly once.
    struct Case
    {
        const char* name;
        const char* setup;
        const char* buyer;
        const char* logged;
    };
    const Case cases[] = {
        {"no handler", "", "buyer", Server::kPurchaseHandlerNotSet},
        {"handler unset again", "Payments.PurchaseHandler = function() end Payments.PurchaseHandler = nil", "buyer",
         Server::kPurchaseHandlerNotSet},
        {"buyer absent", "Payments.PurchaseHandler = function() hub.called = true end", "someone else",
         Server::kPurchasePlayerNotFound},
    };
    // Each case builds a fresh world, so a handler or an acknowledgement from an earlier case
    // cannot carry over.
    for (const Case& c : cases)
    {
        ShopWorld world;
        ASSERT_TRUE(world.Run(c.setup)) << c.name;
        // The log is cleared after the setup, so the count covers only what the purchase causes.
        ServerLog().clear();
        std::string id = world.Purchase(c.buyer);
        world.Settle();
        EXPECT_EQ(LogCount(c.logged), 1u) << c.name;
        // In the "buyer absent" case a handler is set, but it must not run, because no player has
        // the user id "someone else".
        EXPECT_TRUE(world.Holds("hub.called == nil")) << c.name;
        std::vector<const payments::AcknowledgePurchaseRequest*> acks = world.Acknowledgements();
        ASSERT_EQ(acks.size(), 1u) << c.name;
        EXPECT_EQ(SentText(acks[0]->purchase_id()), id) << c.name;
        // undelivered == 1 is how the acknowledgement marks the purchase as not delivered.
        EXPECT_EQ(acks[0]->undelivered(), 1) << c.name;
    }
}

// A handler whose behaviour was destroyed since counts as not set.
TEST(Payments, AHandlerOfADestroyedBehaviourCountsAsNotSet)
{
    // The Stall script's id. Its hex form is what ties the behaviour in the world chunk to this
    // asset.
    const Id96 stallScript = Id96::FromWords(0, 7, 2);
    Tools::World content;
    content.assets.push_back(AgentScript());
    // The handler is set from Awake, so it belongs to the behaviour running this script.
    content.assets.push_back({stallScript, Tools::AssetKind::Script, "Scripts/Stall.script",
                              "function self:Awake() Payments.PurchaseHandler = function() hub.called = true end end"});
    // The world chunk keeps the Stall object in hub.stall and adds to it a behaviour that names
    // the Stall script by its hex id. Destroying hub.stall therefore removes the behaviour whose
    // Awake set the handler.
    content.assets.push_back({Id96::FromWords(0, 7, 1), Tools::AssetKind::World, "Worlds/Shop.world",
                              ChunkSource("Shop", "hub.stall = OP_G('Stall', '', 0, root, OP_NID(), 1, 0)\n"
                                                  "table.insert(b, OP_B(hub.stall, OP_NID(), '" +
                                                      stallScript.ToHex() + "', nil, nil, 1))\n" +
                                                      AgentLine("world"))});
    content.classes.push_back({kAgentScriptName});
    content.classes.push_back({"Stall"});
    WorldServer world(content);
    world.host.Push(JoinWithRole(1, "buyer", {}, 0));
    world.Step();
    // The handler is set once the world has stepped, which shows that Awake ran before the
    // behaviour is destroyed.
    ASSERT_EQ(world.host.Number("Payments.PurchaseHandler ~= nil and 1 or 0"), 1u);
    world.As("world", "Object.Destroy(hub.stall)");
    ServerLog().clear();
    // The payment notification is built by hand: purchase p1 of gem_pack for the user "buyer".
    flatbuffers::FlatBufferBuilder builder;
    auto purchase = Wire::CreateWorldProductPurchaseDirect(builder, "p1", "gem_pack", "buyer");
    world.host.Push(Tools::BackEnd::HostEnvelope(builder, Wire::CreatePaymentEnvelope(builder, purchase)));
    world.host.Update();
    EXPECT_TRUE(LogContains(Server::kPurchaseHandlerNotSet));
    EXPECT_EQ(world.host.Number("hub.called == nil and 1 or 0"), 1u);
    size_t acknowledged = 0;
    // Counts the undelivered acknowledgements among everything the host sent. Envelopes that are
    // not requests, and requests of other kinds, fall out through the null checks.
    for (const Bytes& envelope : world.host.Pop())
    {
        EnvelopeReader reader(envelope);
        const auto* request = reader.As<Wire::RpcRequestEnvelope>();
        const auto* ack =
            request != nullptr ? Tools::BackEnd::RequestPayload<payments::AcknowledgePurchaseRequest>(*request) : nullptr;
        if (ack != nullptr && ack->undelivered() == 1)
            ++acknowledged;
    }
    EXPECT_EQ(acknowledged, 1u);
}

// A handler that raises has the purchase: it is logged and stays unacknowledged.
TEST(Payments, AHandlerThatRaisesLeavesThePurchaseUnacknowledged)
{
    ShopWorld world;
    // The handler stores the purchase id before it raises, which proves the purchase reached it.
    ASSERT_TRUE(world.Run("Payments.PurchaseHandler = function(purchase) hub.got = purchase.id error('boom') end"));
    world.Purchase("buyer");
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.got ~= nil"));
    EXPECT_TRUE(LogContains("boom"));
    // Raising still counts as taking the purchase, so no acknowledgement as not delivered is sent
    // either.
    EXPECT_TRUE(world.Acknowledgements().empty());
}

TEST(Payments, ProductsAndPurchasesAreListedInPages)
{
    ShopWorld world;
    // A handler is set, so the buyer's purchases are delivered. The handler does nothing, so they
    // stay unacknowledged.
    ASSERT_TRUE(world.Run("Payments.PurchaseHandler = function() end"));
    world.Purchase("buyer", "gem_pack");
    world.Purchase("buyer", "golden_hat");
    world.Purchase("other", "gem_pack");
    world.Settle();
    // The purchase by a user who is not in the world was acknowledged already.
    size_t before = world.RequestCount();
    ASSERT_TRUE(world.Run(R"(
        Payments.GetProducts(2, nil, hub.keep('products'))
        Payments.GetProduct('golden_hat', hub.keep('hat'))
        Payments.GetProduct('nothing', hub.keep('none'))
        Payments.GetPurchases(game.players[1], nil, 100, nil, hub.keep('bought'))
        Payments.GetPurchases(game.players[1], 'golden_hat', 5, nil, hub.keep('hats'))
    )"));
    const auto* products = Tools::BackEnd::RequestPayload<payments::GetProductsRequest>(*world.link.Request(before));
    ASSERT_NE(products, nullptr);
    EXPECT_EQ(products->limit(), 2);
    // A nil cursor leaves the cursor field out of the request.
    EXPECT_FALSE(HasField(products, payments::GetProductsRequest::VT_CURSOR));
    const auto* bought = Tools::BackEnd::RequestPayload<payments::GetProductPurchasesRequest>(*world.link.Request(before + 3));
    ASSERT_NE(bought, nullptr);
    EXPECT_EQ(SentText(bought->user_id()), "buyer");
    EXPECT_FALSE(HasField(bought, payments::GetProductPurchasesRequest::VT_PRODUCT_ID));
    // The limit of 100 is not stored, so it reads back as the field's default. The nil product
    // filter and the nil cursor are omitted as well.
    EXPECT_FALSE(HasField(bought, payments::GetProductPurchasesRequest::VT_LIMIT));
    EXPECT_FALSE(HasField(bought, payments::GetProductPurchasesRequest::VT_CURSOR));
    world.Settle();
    // The GetProducts callback receives (list, cursor, error). Here that is a first page of two
    // products, the cursor '2' and error 0.
    EXPECT_TRUE(world.Holds("hub.products[3] == 0 and #hub.products[1] == 2 and hub.products[2] == '2'"));
    EXPECT_TRUE(world.Holds(R"((function(p) return p.id == 'wave_skip' and p.name == 'Wave skip'
        and p.description == 'Skips the current wave' and p.price == 50 and p.productFlag == nil end)(hub.products[1][1]))"));
    // The GetProduct callback receives (product, error).
    EXPECT_TRUE(world.Holds("hub.hat[2] == 0 and hub.hat[1].price == 250"));
    EXPECT_TRUE(world.Holds("hub.none[1] == nil and hub.none[2] == PaymentsError.InvalidProductId"));
    // Only the buyer's two purchases are listed, without the other user's purchase. The nil cursor
    // means there is no further page, and the second entry is the golden_hat purchase.
    EXPECT_TRUE(world.Holds("#hub.bought[1] == 2 and hub.bought[2] == nil and hub.bought[1][2].product_id == 'golden_hat'"));
    // Filtering by product keeps only the buyer's single golden_hat purchase.
    EXPECT_TRUE(world.Holds("#hub.hats[1] == 1 and hub.hats[1][1].user_id == 'buyer'"));
    // Passing back the cursor '2' fetches the remaining product. It is the only one, and the nil
    // cursor that comes with it ends the listing, so three products exist in all.
    ASSERT_TRUE(world.Run("Payments.GetProducts(2, hub.products[2], hub.keep('rest'))"));
    world.Settle();
    EXPECT_TRUE(world.Holds("#hub.rest[1] == 1 and hub.rest[1][1].id == 'golden_hat' and hub.rest[2] == nil"));
}

TEST(Payments, ArgumentErrorsSendNothing)
{
    // Each entry pairs a call with text that its error must contain.
    const RefusedCall calls[] = {
        {"Payments.AcknowledgePurchase('p1', true)", Server::kPurchaseExpected},
        {"Payments.AcknowledgePurchase(game.players[1], true)", Server::kPurchaseExpected},
        {"Payments.GetProducts(100, nil)", "function expected"},
        {"Payments.GetProducts(65536, nil, function() end)", "1 to 65535"},
        {"Payments.GetPurchases('buyer', nil, 10, nil, function() end)", "expected 'Player'"},
        {"Payments.GetProduct(nil, function() end)", "string expected"},
        {"Payments.PurchaseHandler = 5", "function expected"},
    };
    ExpectRefused<ShopWorld>(calls);
    // A refused handler leaves the property unset.
    ShopWorld world;
    // The chunk fails at the second assignment, and the check below requires the property to be
    // nil afterwards. This means the handler assigned earlier in the same chunk does not survive
    // either.
    EXPECT_FALSE(world.Run("Payments.PurchaseHandler = function() end Payments.PurchaseHandler = 5"));
    EXPECT_TRUE(world.Holds("Payments.PurchaseHandler == nil"));
}

// An answered call keeps no reference to its callback.
TEST(Payments, AnsweredCallbacksAreReleased)
{
    ShopWorld world;
    // Each call passes its callback under the name cb.
    for (const char* call : {"Payments.GetProduct('gem_pack', cb)", "Payments.GetProducts(10, nil, cb)",
                             "Payments.GetPurchases(game.players[1], nil, 10, nil, cb)"})
        EXPECT_TRUE(CallbackReleasedAfter(world, call)) << call;
}

TEST(Payments, ErrorsAndHostileAnswersReachTheCallback)
{
    // Each of the three calls stores its callback's arguments as a table in hub.result. hub.buyer
    // is set by the setup passed to ExpectAnswers.
    const char* product = "Payments.GetProduct('x', function(p, e) hub.result = {p, e} end)";
    const char* products = "Payments.GetProducts(5, nil, function(l, c, e) hub.result = {l, c, e} end)";
    const char* purchases =
        "Payments.GetPurchases(hub.buyer, nil, 5, 'c', function(l, c, e) hub.result = {l, c, e} end)";
    // Each case gives a name, the call, a builder of the answer for the request id (nullptr for no
    // answer at all) and a condition the result must meet.
    const AnswerCase cases[] = {
        {"product code 3", product, [](uint64_t id) { return ErrorAnswer<payments::GetProductResponse>(id, 3); },
         "hub.result[1] == nil and hub.result[2] == PaymentsError.InvalidProductId"},
        {"products code 3", products, [](uint64_t id) { return ErrorAnswer<payments::GetProductsResponse>(id, 3); },
         "hub.result[1] == nil and hub.result[3] == PaymentsError.CursorInvalidLimit"},
        {"purchases code 6", purchases,
         [](uint64_t id) { return ErrorAnswer<payments::GetProductPurchasesResponse>(id, 6); },
         "hub.result[3] == PaymentsError.InvalidProductId"},
        {"purchases code 9", purchases,
         [](uint64_t id) { return ErrorAnswer<payments::GetProductPurchasesResponse>(id, 9); },
         "hub.result[3] == PaymentsError.InternalError"},
        {"product without result", product,
         [](uint64_t id) { return ErrorAnswer<payments::GetProductResponse>(id, 0); },
         "hub.result[1] == nil and hub.result[2] == 0"},
        {"product result without its product", product,
         [](uint64_t id) {
             flatbuffers::FlatBufferBuilder builder;
             // The result table is written without its product.
             auto result = payments::CreateProductResult(builder);
             return Tools::BackEnd::ResponseEnvelope(builder, id, payments::CreateGetProductResponse(builder, result));
         },
         "hub.result[1] == nil and hub.result[2] == 0"},
        {"products without result", products,
         [](uint64_t id) { return ErrorAnswer<payments::GetProductsResponse>(id, 0); },
         "hub.result[1] == nil and hub.result[2] == nil and hub.result[3] == 0"},
        {"products page without its vector", products,
         [](uint64_t id) {
             flatbuffers::FlatBufferBuilder builder;
             // The page has no product vector but does have the cursor "next". The cursor still
             // reaches the callback, and the list is nil.
             auto result = payments::CreateProductsResultDirect(builder, nullptr, "next");
             return Tools::BackEnd::ResponseEnvelope(builder, id, payments::CreateGetProductsResponse(builder, result));
         },
         "hub.result[1] == nil and hub.result[2] == 'next' and hub.result[3] == 0"},
        {"purchases page without its vector", purchases,
         [](uint64_t id) {
             flatbuffers::FlatBufferBuilder builder;
             auto result = payments::CreatePurchasesResult(builder);
             return Tools::BackEnd::ResponseEnvelope(builder, id,
                                                     payments::CreateGetProductPurchasesResponse(builder, result));
         },
         "hub.result[1] == nil and hub.result[2] == nil and hub.result[3] == 0"},
        {"product of another kind", product,
         [](uint64_t id) { return AnswerOfType(id, Wire::RpcResponsePayload::GetProducts); },
         "hub.result[1] == nil and hub.result[2] == PaymentsError.InternalError"},
        {"product timed out", product, nullptr, "hub.result[1] == nil and hub.result[2] == PaymentsError.InternalError"},
        {"purchases timed out", purchases, nullptr, "hub.result[1] == nil and hub.result[3] == 1"},
    };
    // The setup joins the buyer and pops the join's output, so only the call's request remains to
    // be answered. It also stores the player in hub.buyer.
    ExpectAnswers(cases, [](UnansweredWorld& world) {
        world.host.Push(JoinWithRole(1, "buyer", {}, 0));
        world.host.Update();
        world.host.Pop();
        EXPECT_TRUE(world.host.Run("hub.buyer = game.players[1]"));
    });
}

// Acknowledgement answers: the back end's codes, with and without a callback.
TEST(Payments, AcknowledgementsMapTheirOwnCodes)
{
    struct Case
    {
        uint8_t code;
        const char* error;
    };
    // The acknowledgement codes 3, 4 and 5 have meanings of their own, unlike code 3 in the other
    // calls.
    const Case cases[] = {{3, "PurchaseAlreadyAcknowledged"}, {4, "UnknownPayment"}, {5, "InvalidPurchaseId"},
                          {1, "InternalError"}, {0, "None"}};
    for (const Case& c : cases)
    {
        // Each code is checked in a fresh world, against a fresh purchase.
        UnansweredWorld world;
        world.host.Push(JoinWithRole(1, "buyer", {}, 0));
        ASSERT_TRUE(world.host.Run("Payments.PurchaseHandler = function(p) hub.purchase = p end"));
        flatbuffers::FlatBufferBuilder builder;
        // The purchase date goes on the wire as 1500 and the script reads 1.5, so the value is
        // divided by 1000.
        auto purchase = Wire::CreateWorldProductPurchaseDirect(builder, "p1", "gem_pack", "buyer", 1500);
        world.host.Push(Tools::BackEnd::HostEnvelope(builder, Wire::CreatePaymentEnvelope(builder, purchase)));
        world.host.Update();
        ASSERT_TRUE(world.Holds("hub.purchase.purchase_date == 1.5"));
        // Ask returns the request id of the acknowledgement the script sends, so the answer below
        // can be matched to it.
        uint64_t id = world.Ask("Payments.AcknowledgePurchase(hub.purchase, false, function(e) hub.error = e end)");
        world.Answer(ErrorAnswer<payments::AcknowledgePurchaseResponse>(id, c.code));
        // PaymentsError[hub.error] looks the number back up to its name.
        EXPECT_TRUE(world.Holds(std::string("PaymentsError[hub.error] == '") + c.error + "'")) << int(c.code);
    }
}

// A notification without its purchase names nothing to deliver or acknowledge.
TEST(Payments, APaymentWithoutItsPurchaseIsDropped)
{
    UnansweredWorld world;
    flatbuffers::FlatBufferBuilder builder;
    world.host.Push(Tools::BackEnd::HostEnvelope(builder, Wire::CreatePaymentEnvelope(builder)));
    world.host.Update();
    // No request leaves the host: neither a delivery nor an acknowledgement as not delivered.
    EXPECT_TRUE(world.host.Pop().empty());
}

TEST(Payments, AbsentPurchaseFieldsReadAsEmptyAndZero)
{
    UnansweredWorld world;
    world.host.Push(JoinWithRole(1, "buyer", {}, 0));
    ASSERT_TRUE(world.host.Run("Payments.PurchaseHandler = function(p) hub.purchase = p end"));
    flatbuffers::FlatBufferBuilder builder;
    world.host.Push(Tools::BackEnd::HostEnvelope(
        builder, Wire::CreatePaymentEnvelope(builder, Wire::CreateWorldProductPurchaseDirect(builder, "p1", "", "buyer"))));
    world.host.Update();
    EXPECT_TRUE(world.Holds("hub.purchase.purchase_date == 0 and hub.purchase.product_id == ''"));
    // PaymentsError maps names to numbers and numbers back to names.
    EXPECT_TRUE(world.Holds("PaymentsError.PurchaseAlreadyAcknowledged == 10 and PaymentsError[5] == 'CursorNoMoreValues'"));
}

} // namespace
} // namespace Quorvale::Test
