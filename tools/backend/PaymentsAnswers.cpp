// The stand-in back end's payments: products, purchases by user, acknowledgements, and
// lists in pages whose cursor is the index of the page's first item.
#include "tools/backend/AnswerSupport.h"
#include "tools/backend/PaymentsAnswers.h"

#include "server/rpc/PaymentsErrors.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace Quorvale::Tools::BackEnd {
namespace {

namespace payments = Wire::rpc::payments;
namespace RPC = Server::RPC;

// The back end's own error codes, per answer.
constexpr uint8_t kAlreadyAcknowledged = 3;
// Error codes are chosen per answer, so this one shares its value with kCursorInvalid. Each is
// read through the map of the answer that refuses.
constexpr uint8_t kUnknownPayment = 4;
constexpr uint8_t kCursorInvalid = 4;
constexpr uint8_t kUnknownProduct = 3;
// Purchase dates are milliseconds on a fixed clock, one second apart in the order the purchases
// are recorded.
constexpr int64_t kFirstPurchaseTime = 1700000000000;
constexpr int64_t kMillisecondsPerSecond = 1000;

// The refusal of a request with the error byte: why, then the PaymentsError a script reads
// for the byte through the request's map.
template <class Response>
Reply Refuse(const Wire::RpcRequestEnvelope& request, uint8_t error, std::span<const uint16_t> map,
             const std::string& why)
{
    // The summary line reads "refused: <why>: <script error>", with the error byte looked up in
    // the map the answer passes.
    return ErrorReply<Response>(request, error,
                                "refused: " + why + ": " +
                                    ScriptError(error, map, RPC::kPaymentsOtherError, RPC::kPaymentsErrorNames));
}

struct Product
{
    std::string id;
    std::string name;
    std::string description;
    int32_t price = 0;
};

// Purchases are recorded by NotifyPurchase. An acknowledgement sets acknowledged and delivered
// together, once.
struct Purchase
{
    std::string id;
    std::string productId;
    std::string userId;
    int64_t date = 0;
    bool acknowledged = false;
    bool delivered = false;
};

struct PaymentsStore : Store
{
    // The catalogue in list order. Product pages walk it by index, and no shown code changes it
    // after construction.
    std::vector<Product> products{
        {"wave_skip", "Wave skip", "Skips the current wave", 50},
        {"gem_pack", "Gem pack", "Ten gems", 100},
        {"golden_hat", "Golden hat", "A hat that shines", 250},
    };
    // Kept in the order recorded; a purchase's position plus one gives the number in its id.
    std::vector<Purchase> purchases;

    // A linear search by id. It returns null when nothing matches, which AnswerProduct turns into
    // kUnknownProduct.
    const Product* FindProduct(const std::string& id) const
    {
        auto found = std::find_if(products.begin(), products.end(), [&](const Product& p) { return p.id == id; });
        return found != products.end() ? &*found : nullptr;
    }
};

flatbuffers::Offset<payments::WorldProductTable> ProductTable(flatbuffers::FlatBufferBuilder& builder,
                                                             const Product& product)
{
    return payments::CreateWorldProductTableDirect(builder, product.id.c_str(), product.name.c_str(),
                                                   product.description.c_str(), product.price);
}

flatbuffers::Offset<Wire::WorldProductPurchase> PurchaseTable(flatbuffers::FlatBufferBuilder& builder,
                                                             const Purchase& purchase)
{
    return Wire::CreateWorldProductPurchaseDirect(builder, purchase.id.c_str(), purchase.productId.c_str(),
                                                  purchase.userId.c_str(), purchase.date);
}

// The index a cursor names: empty is the first page; false for anything past the end.
bool ReadCursor(const std::string& cursor, size_t count, size_t& first)
{
    // Nine digits at most keep stoul in range. A cursor equal to count is accepted and names an
    // empty last page; with 3 items, "3" is valid and "4" is refused.
    first = 0;
    if (cursor.empty())
        return true;
    if (cursor.size() > 9 || cursor.find_first_not_of("0123456789") != std::string::npos)
        return false;
    first = std::stoul(cursor);
    return first <= count;
}

Reply AnswerAcknowledge(PaymentsStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* acknowledge = RequestPayload<payments::AcknowledgePurchaseRequest>(request);
    if (acknowledge == nullptr)
        return NoRequestTable(request);
    std::string id = TextOf(acknowledge->purchase_id());
    auto found = std::find_if(store.purchases.begin(), store.purchases.end(),
                              [&](const Purchase& purchase) { return purchase.id == id; });
    using Response = payments::AcknowledgePurchaseResponse;
    if (found == store.purchases.end())
        return Refuse<Response>(request, kUnknownPayment, RPC::kAcknowledgePurchaseErrors,
                                "unknown purchase '" + id + "'");
    // A purchase can be acknowledged only once. A second acknowledgement is refused with
    // kAlreadyAcknowledged and leaves delivered as the first one set it.
    if (found->acknowledged)
        return Refuse<Response>(request, kAlreadyAcknowledged, RPC::kAcknowledgePurchaseErrors,
                                id + " already acknowledged");
    found->acknowledged = true;
    // Any non-zero undelivered value marks the purchase as not delivered.
    found->delivered = acknowledge->undelivered() == 0;
    return ErrorReply<Response>(request, 0,
                           "purchase " + id + " acknowledged as " + (found->delivered ? "delivered" : "not delivered"));
}

Reply AnswerPurchases(PaymentsStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* list = RequestPayload<payments::GetProductPurchasesRequest>(request);
    if (list == nullptr)
        return NoRequestTable(request);
    std::string userId = TextOf(list->user_id());
    std::string productId = TextOf(list->product_id());
    // The user id must match exactly, so an empty user id matches only purchases recorded with an
    // empty user. An empty product id matches every product.
    std::vector<const Purchase*> matching;
    for (const Purchase& purchase : store.purchases)
        if (purchase.userId == userId && (productId.empty() || purchase.productId == productId))
            matching.push_back(&purchase);
    size_t first = 0;
    // The cursor indexes the filtered list, not all purchases, so the same cursor names different
    // purchases for different users or products.
    if (!ReadCursor(TextOf(list->cursor()), matching.size(), first))
        return Refuse<payments::GetProductPurchasesResponse>(request, kCursorInvalid, RPC::kGetProductPurchasesErrors,
                                                             "cursor '" + TextOf(list->cursor()) + "'");
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<Wire::WorldProductPurchase>> tables;
    // A limit of 0 gives an empty page. While purchases remain past the cursor, that page's next
    // cursor repeats the one that was sent.
    for (size_t i = first; i < matching.size() && tables.size() < list->limit(); ++i)
        tables.push_back(PurchaseTable(builder, *matching[i]));
    size_t next = first + tables.size();
    // Offset 0 leaves the cursor unset, which marks the last page. Example: with 3 matching
    // purchases, limit 2 and no cursor, purchases 0 and 1 go out with cursor "2"; from "2" one
    // goes out and no cursor follows.
    auto cursor = next < matching.size() ? builder.CreateString(std::to_string(next)) : 0;
    auto result = payments::CreatePurchasesResult(builder, builder.CreateVector(tables), cursor);
    auto response = payments::CreateGetProductPurchasesResponse(builder, result);
    std::string summary = std::to_string(tables.size()) + " purchases of " + userId;
    return Answer(builder, request.request_id(), response, summary);
}

Reply AnswerProducts(PaymentsStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* list = RequestPayload<payments::GetProductsRequest>(request);
    if (list == nullptr)
        return NoRequestTable(request);
    size_t first = 0;
    if (!ReadCursor(TextOf(list->cursor()), store.products.size(), first))
        return Refuse<payments::GetProductsResponse>(request, kCursorInvalid, RPC::kGetProductsErrors,
                                                     "cursor '" + TextOf(list->cursor()) + "'");
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<payments::WorldProductTable>> tables;
    std::string summary;
    for (size_t i = first; i < store.products.size() && tables.size() < list->limit(); ++i)
    {
        tables.push_back(ProductTable(builder, store.products[i]));
        // The summary names the ids put in this page, separated by commas.
        summary += (summary.empty() ? "" : ", ") + store.products[i].id;
    }
    size_t next = first + tables.size();
    auto cursor = next < store.products.size() ? builder.CreateString(std::to_string(next)) : 0;
    auto result = payments::CreateProductsResult(builder, builder.CreateVector(tables), cursor);
    auto response = payments::CreateGetProductsResponse(builder, result);
    return Answer(builder, request.request_id(), response, "products " + summary);
}

Reply AnswerProduct(PaymentsStore& store, const Wire::RpcRequestEnvelope& request)
{
    const auto* get = RequestPayload<payments::GetProductRequest>(request);
    if (get == nullptr)
        return NoRequestTable(request);
    std::string id = TextOf(get->product_id());
    const Product* product = store.FindProduct(id);
    if (product == nullptr)
        return Refuse<payments::GetProductResponse>(request, kUnknownProduct, RPC::kGetProductErrors,
                                                    "unknown product '" + id + "'");
    flatbuffers::FlatBufferBuilder builder;
    auto result = payments::CreateProductResult(builder, ProductTable(builder, *product));
    auto response = payments::CreateGetProductResponse(builder, result);
    // The summary carries the product's price along with its id.
    return Answer(builder, request.request_id(), response, "product " + id + " at " + std::to_string(product->price));
}

} // namespace

// Neither the user nor the product is checked against the catalogue, so any pair is recorded.
std::string NotifyPurchase(StandInBackEnd& backEnd, const std::string& userId, const std::string& productId)
{
    auto& store = backEnd.GetStore<PaymentsStore>();
    Purchase purchase;
    // The number and date come from the count before the push. The first purchase is "purchase1"
    // dated kFirstPurchaseTime, and the second is "purchase2" one second later.
    purchase.id = "purchase" + std::to_string(store.purchases.size() + 1);
    purchase.productId = productId;
    purchase.userId = userId;
    purchase.date = kFirstPurchaseTime + int64_t(store.purchases.size()) * kMillisecondsPerSecond;
    store.purchases.push_back(purchase);
    flatbuffers::FlatBufferBuilder builder;
    // The Payment envelope is queued like an answer and reaches the world only after the back
    // end's delay. The purchase itself can be listed and acknowledged at once.
    backEnd.Notify(HostEnvelope(builder, Wire::CreatePaymentEnvelope(builder, PurchaseTable(builder, purchase))));
    return purchase.id;
}

void InstallPayments(StandInBackEnd& backEnd)
{
    using Type = Wire::RpcRequestPayload;
    // The handlers are given this store rather than the back end, so the store is made here at
    // install time, before any request arrives.
    auto& store = backEnd.GetStore<PaymentsStore>();
    HandleWith(backEnd, Type::AcknowledgePurchase, store, AnswerAcknowledge);
    HandleWith(backEnd, Type::GetProductPurchases, store, AnswerPurchases);
    HandleWith(backEnd, Type::GetProducts, store, AnswerProducts);
    HandleWith(backEnd, Type::GetProduct, store, AnswerProduct);
}

} // namespace Quorvale::Tools::BackEnd
