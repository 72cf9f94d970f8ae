// The payments service: the global Payments, its queries and acknowledgements, and the
// delivery of the purchases the host reports.
#include "server/rpc/Payments.h"

#include "game/core/Game.h"
#include "game/core/ObjectChecks.h"
#include "game/network/Player.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/rpc/EnumTable.h"
#include "server/rpc/ServiceSupport.h"
#include "server/rpc/WorldProduct.h"

#include <lualib.h>

#include <utility>

namespace Quorvale::Server {
namespace {

// The world's Payments object, made when the type is registered.
struct PaymentsService : RPC::Service
{
    // Filled only by Register on a world server. HandlePurchaseMessage dereferences it without a
    // check, so Register must have run on this host before any purchase is handled.
    std::shared_ptr<Payments> payments;
};

// For payments, both a missing answer and an answer without a table of its kind map to
// InternalError. Every handler below passes this as ErrorOf's fallback.
constexpr uint16_t kMissing = RPC::kPaymentsMissingResponse;

void HandleAcknowledgeResponse(lua_State* L, uint64_t requestId,
                               std::unique_ptr<RPC::AcknowledgePurchaseResponse> response)
{
    // The count includes the error that ResolveWithError adds, so the acknowledge callback
    // receives the error alone. The list answers pass 3 (array, cursor, error) and the single
    // product passes 2.
    RPC::ResolveWithError(L, requestId, RPC::ErrorOf(response, kMissing), 1);
}

// The list answers: (array or nil, cursor or nil, error). A failure gives nil and nil; a
// success gives nil only in the place of what it lacks: the array of a result without
// its vector, the cursor of a last page, both without a result.
template <class Result, class Items, class Make>
void ResolveList(lua_State* L, uint64_t requestId, uint16_t error, const Result* result, Items items, Make make)
{
    // Room for the array and the cursor pushed here, plus the error that ResolveWithError pushes.
    lua_checkstack(L, 3);
    // items is called only on a result that exists. A failure or an absent result leaves vector
    // null, so the first slot becomes nil.
    const auto* vector = result != nullptr ? items(*result) : nullptr;
    if (vector != nullptr)
        RPC::PushObjectArray(L, vector, make);
    else
        lua_pushnil(L);
    // A result whose cursor is absent, which is a last page, gives nil just as a missing result
    // does.
    RPC::PushTextOrNil(L, result != nullptr ? result->cursor() : nullptr);
    RPC::ResolveWithError(L, requestId, error, 3);
}

void HandleGetPurchasesResponse(lua_State* L, uint64_t requestId,
                                std::unique_ptr<RPC::GetProductPurchasesResponse> response)
{
    uint16_t error = RPC::ErrorOf(response, kMissing);
    // Taken before ResolveList because the make lambda captures it by reference. Each purchase
    // object is then bound to the calling script's environment.
    std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(L);
    ResolveList(
        L, requestId, error, RPC::ResultOf(response, error),
        [](const RPC::payments::PurchasesResult& found) { return found.purchases(); },
        [&](const Wire::WorldProductPurchase& purchase) { return MakeWorldProductPurchase(environment, purchase); });
}

void HandleGetProductsResponse(lua_State* L, uint64_t requestId, std::unique_ptr<RPC::GetProductsResponse> response)
{
    uint16_t error = RPC::ErrorOf(response, kMissing);
    std::shared_ptr<Lua::Environment> environment = GetCurrentEnvironment(L);
    ResolveList(
        L, requestId, error, RPC::ResultOf(response, error),
        [](const RPC::payments::ProductsResult& found) { return found.products(); },
        [&](const RPC::payments::WorldProductTable& product) {
            // Each product in the vector becomes its own WorldProduct, bound to the calling
            // environment.
            return std::make_shared<WorldProduct>(environment, product);
        });
}

// (product or nil, error): nil for a failure, and for a success without its product.
void HandleGetProductResponse(lua_State* L, uint64_t requestId, std::unique_ptr<RPC::GetProductResponse> response)
{
    lua_checkstack(L, 2);
    uint16_t error = RPC::ErrorOf(response, kMissing);
    const auto* result = RPC::ResultOf(response, error);
    // A success whose table lacks its product still resolves with nil and the mapped error, which
    // is None.
    const auto* product = result != nullptr ? result->product() : nullptr;
    if (product != nullptr)
        std::make_shared<WorldProduct>(GetCurrentEnvironment(L), *product)->Push(L, false);
    else
        lua_pushnil(L);
    RPC::ResolveWithError(L, requestId, error, 2);
}

std::shared_ptr<WorldProductPurchase> CheckPurchaseArgument(lua_State* L, int index)
{
    // ObjectAs gives an empty pointer for a non-object or for an object of another type.
    // luaL_argerror raises and does not return, so the return below only ever yields a non-null
    // purchase.
    std::shared_ptr<WorldProductPurchase> purchase = ObjectAs<WorldProductPurchase>(GetObjectArg(L, index));
    if (!purchase)
        luaL_argerror(L, index, kPurchaseExpected);
    return purchase;
}

int AcknowledgePurchase(lua_State* L)
{
    // Called for its effect alone, ahead of every argument check. Its result is unused.
    RPC::ServiceHost::Of(L);
    std::shared_ptr<WorldProductPurchase> purchase = CheckPurchaseArgument(L, 1);
    // Build writes this flag inverted: true goes out as 0 and false as 1.
    bool delivered = luaL_checkboolean(L, 2) != 0;
    // Here the callback is optional, unlike the three queries below, which require one through
    // CheckCallback.
    RPC::ScriptCallback callback = RPC::OptCallback(L, 3);
    RPC::SendRequest(L, callback,
                     std::make_unique<RPC::AcknowledgePurchaseRequest>(HandleAcknowledgeResponse, purchase->id,
                                                                       delivered));
    return 0;
}

int GetPurchases(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    std::shared_ptr<Player> player = CheckPlayer(L, 1);
    std::string productId = RPC::OptText(L, 2);
    // Checked to 1..65535, so the uint16_t cast in Build keeps the value exactly; for example,
    // 65535 stays 65535.
    int32_t limit = RPC::CheckUnsignedLimit(L, 3);
    std::string cursor = RPC::OptText(L, 4);
    RPC::ScriptCallback callback = RPC::CheckCallback(L, 5);
    // A player without a user sends an empty id. Build writes the user id with CreateString and
    // not OptionalText, so the field is present even when empty.
    std::string userId = player->GetUser() ? player->GetUser()->GetId() : "";
    RPC::SendRequest(L, callback,
                     std::make_unique<RPC::GetProductPurchasesRequest>(HandleGetPurchasesResponse, std::move(userId),
                                                                       std::move(productId), limit,
                                                                       std::move(cursor)));
    return 0;
}

int GetProducts(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    int32_t limit = RPC::CheckUnsignedLimit(L, 1);
    std::string cursor = RPC::OptText(L, 2);
    RPC::ScriptCallback callback = RPC::CheckCallback(L, 3);
    RPC::SendRequest(L, callback,
                     std::make_unique<RPC::GetProductsRequest>(HandleGetProductsResponse, limit, std::move(cursor)));
    return 0;
}

int GetProduct(lua_State* L)
{
    RPC::ServiceHost::Of(L);
    std::string productId = RPC::CheckText(L, 1);
    RPC::ScriptCallback callback = RPC::CheckCallback(L, 2);
    RPC::SendRequest(L, callback,
                     std::make_unique<RPC::GetProductRequest>(HandleGetProductResponse, std::move(productId)));
    return 0;
}

int GetPurchaseHandler(lua_State* L)
{
    std::shared_ptr<Payments> payments = CheckPayments(L, 1);
    // A ref of 0 stands for no handler. This is the value ClearHandler leaves behind.
    if (payments->GetHandlerRef() == 0)
        lua_pushnil(L);
    else
        Lua::PushRef(L, payments->GetHandlerRef());
    return 1;
}

int SetPurchaseHandler(lua_State* L)
{
    std::shared_ptr<Payments> payments = CheckPayments(L, 1);
    // The handler is cleared before the type check. Assigning nil therefore unsets it, and
    // assigning a non-function raises with the property already unset.
    payments->ClearHandler();
    if (lua_isnoneornil(L, 2))
        return 0;
    luaL_checktype(L, 2, LUA_TFUNCTION);
    RPC::ServiceHost::Of(L);
    // SetHandler may raise when the function has no owning behaviour. The old handler is already
    // released by then.
    payments->SetHandler(L, 2);
    return 0;
}

// Each member table ends with a null pair, which marks its end.
const TypeMember paymentsMethods[] = {
    {"AcknowledgePurchase", AcknowledgePurchase},
    {"GetPurchases", GetPurchases},
    {"GetProducts", GetProducts},
    {"GetProduct", GetProduct},
    {nullptr, nullptr},
};
const TypeMember paymentsGetters[] = {{"PurchaseHandler", GetPurchaseHandler}, {nullptr, nullptr}};
const TypeMember paymentsSetters[] = {{"PurchaseHandler", SetPurchaseHandler}, {nullptr, nullptr}};

// A purchase no script takes is acknowledged as not delivered; its answer reaches no
// script.
void AcknowledgeUndelivered(lua_State* L, Payments& payments, const Wire::WorldProductPurchase& purchase)
{
    // The request id is registered in the game's pending callbacks under this Payments object,
    // with 0 in place of a callback.
    uint32_t requestId = Game::Of(L).AddPendingCallback(payments.shared_from_this(), 0);
    RPC::ServiceHost::Of(L).SendRequestWithId(
        requestId, std::make_unique<RPC::AcknowledgePurchaseRequest>(HandleAcknowledgeResponse,
                                                                     RPC::TextOf(purchase.id()), false));
}

} // namespace

const TypeName Payments::typeName("Payments");

Payments::Payments(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
}

Payments::~Payments()
{
    // The destructor releases the registry reference so that a destroyed Payments object does not
    // keep the handler function alive.
    ClearHandler();
}

void Payments::ClearHandler()
{
    if (purchaseHandlerRef != 0)
    {
        std::shared_ptr<Lua::Environment> environment = GetEnvironment();
        // The VM may already be gone, for example during teardown. The reference is unreffed only
        // while the VM exists, but the ref and the owner are reset in every case.
        if (environment && environment->GetVM() != nullptr)
            environment->GetVM()->Unref(purchaseHandlerRef);
    }
    purchaseHandlerRef = 0;
    purchaseHandlerOwner.reset();
}

void Payments::SetHandler(lua_State* L, int index)
{
    // The owner first: a function no behaviour owns raises before it is referenced.
    std::shared_ptr<Behaviour> owner = GetFunctionOwnerBehaviourAt(L, index);
    // Lua::Ref is reached only after the owner lookup has succeeded, so a raise leaves nothing
    // referenced.
    purchaseHandlerRef = Lua::Ref(L, index);
    purchaseHandlerOwner = std::move(owner);
}

std::shared_ptr<Behaviour> Payments::LiveHandlerOwner() const
{
    // A behaviour whose type is null counts as destroyed. Such a handler is treated like an unset
    // one.
    if (purchaseHandlerRef == 0 || !purchaseHandlerOwner || purchaseHandlerOwner->GetType() == nullptr)
        return nullptr;
    return purchaseHandlerOwner;
}

std::shared_ptr<Payments> CheckPayments(lua_State* L, int index)
{
    return CheckObjectOf<Payments>(L, index);
}

void Payments::Register(lua_State* L)
{
    RPC::RegisterTwoWayEnum(L, RPC::kPaymentsErrorEnum, RPC::kPaymentsErrorNames);
    // Value-initialised, so any member table not assigned below stays null.
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    descriptor.methods = paymentsMethods;
    descriptor.getters = paymentsGetters;
    descriptor.setters = paymentsSetters;
    Lua::VM& vm = Lua::VM::FromState(L);
    vm.RegisterType(descriptor, L);
    // The world's one object takes the type's name as its global; only a world server has
    // one.
    RPC::ServiceHost* host = RPC::ServiceHost::TryOf(L);
    // Off a world server the enum and the type are still registered, but no object or global is
    // made.
    if (host == nullptr)
        return;
    std::shared_ptr<Payments>& payments = host->GetService<PaymentsService>().payments;
    payments = std::make_shared<Payments>(vm.RootEnvironment());
    lua_checkstack(L, 1);
    payments->Push(L, false);
    Lua::NativeSetGlobal(L, kPaymentsGlobal);
}

void Payments::HandlePurchaseMessage(lua_State* L, const Wire::PaymentEnvelope* payment)
{
    RPC::ServiceHost& host = RPC::ServiceHost::Of(L);
    // Without its purchase there is nothing to deliver and nothing to acknowledge.
    const Wire::WorldProductPurchase* purchase = payment != nullptr ? payment->purchase() : nullptr;
    if (purchase == nullptr)
        return;
    Payments& payments = *host.GetService<PaymentsService>().payments;
    Game& game = Game::Of(L);
    std::string buyerId = RPC::TextOf(purchase->user_id());
    // The buyer is looked up first but checked second. With no handler and no buyer, only
    // kPurchaseHandlerNotSet is logged, and the purchase is acknowledged once as undelivered.
    std::shared_ptr<Player> buyer = game.FindPlayerByUserId(std::string_view(buyerId));
    std::shared_ptr<Behaviour> owner = payments.LiveHandlerOwner();
    if (!owner)
    {
        game.GetVM()->LogError(L, kPurchaseHandlerNotSet);
        AcknowledgeUndelivered(L, payments, *purchase);
        return;
    }
    if (!buyer)
    {
        game.GetVM()->LogError(L, kPurchasePlayerNotFound);
        AcknowledgeUndelivered(L, payments, *purchase);
        return;
    }
    // The handler acknowledges; one that raises leaves the purchase unacknowledged, its
    // error logged by the call.
    std::shared_ptr<Lua::Environment> environment = owner->GetEnvironment();
    // Two slots are needed for the purchase and the buyer. The handler is called as
    // handler(purchase, player) in the owner's environment, with no results kept.
    lua_checkstack(L, 2);
    MakeWorldProductPurchase(environment, *purchase)->Push(L, false);
    buyer->Push(L, false);
    environment->CallRef(L, payments.GetHandlerRef(), 2, 0);
}

namespace RPC {
namespace {

// The optional texts are left out when empty.
flatbuffers::Offset<flatbuffers::String> OptionalText(flatbuffers::FlatBufferBuilder& builder, const std::string& text)
{
    // An offset of 0 is null, and the generated Create functions skip null offsets. An empty text
    // is therefore absent from the table rather than present as an empty string.
    return text.empty() ? 0 : builder.CreateString(text);
}

} // namespace

template <> uint16_t PaymentsResponse<payments::AcknowledgePurchaseResponse>::GetError() const
{
    // The error byte indexes this request's own table. A byte past its end, like a missing answer,
    // maps to InternalError. For example, byte 3 is PurchaseAlreadyAcknowledged here but
    // CursorInvalidLimit for GetProductPurchases.
    return MapTableError(table, kAcknowledgePurchaseErrors, kPaymentsOtherError, kPaymentsMissingResponse);
}

template <> uint16_t PaymentsResponse<payments::GetProductPurchasesResponse>::GetError() const
{
    return MapTableError(table, kGetProductPurchasesErrors, kPaymentsOtherError, kPaymentsMissingResponse);
}

template <> uint16_t PaymentsResponse<payments::GetProductResponse>::GetError() const
{
    return MapTableError(table, kGetProductErrors, kPaymentsOtherError, kPaymentsMissingResponse);
}

template <> uint16_t PaymentsResponse<payments::GetProductsResponse>::GetError() const
{
    return MapTableError(table, kGetProductsErrors, kPaymentsOtherError, kPaymentsMissingResponse);
}

AcknowledgePurchaseRequest::AcknowledgePurchaseRequest(Callback handler, std::string purchase, bool wasDelivered)
    : Request(std::move(handler))
    , purchaseId(std::move(purchase))
    , delivered(wasDelivered)
{
}

flatbuffers::Offset<void> AcknowledgePurchaseRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto idOffset = builder.CreateString(purchaseId);
    // The purchase id is always written, even when empty. The status is 0 for delivered and 1 for
    // not delivered.
    return payments::CreateAcknowledgePurchaseRequest(builder, idOffset, delivered ? 0 : 1).Union();
}

GetProductPurchasesRequest::GetProductPurchasesRequest(Callback handler, std::string user, std::string product,
                                                       int32_t pageLimit, std::string pageCursor)
    : Request(std::move(handler))
    , userId(std::move(user))
    , productId(std::move(product))
    , limit(pageLimit)
    , cursor(std::move(pageCursor))
{
}

flatbuffers::Offset<void> GetProductPurchasesRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto userOffset = builder.CreateString(userId);
    auto productOffset = OptionalText(builder, productId);
    auto cursorOffset = OptionalText(builder, cursor);
    // The product filter and the cursor are left out when empty, while the user id is always
    // present.
    return payments::CreateGetProductPurchasesRequest(builder, userOffset, productOffset, uint16_t(limit),
                                                      cursorOffset)
        .Union();
}

GetProductsRequest::GetProductsRequest(Callback handler, int32_t pageLimit, std::string pageCursor)
    : Request(std::move(handler))
    , limit(pageLimit)
    , cursor(std::move(pageCursor))
{
}

flatbuffers::Offset<void> GetProductsRequest::Build(flatbuffers::FlatBufferBuilder& builder)
{
    auto cursorOffset = OptionalText(builder, cursor);
    // GetProducts checks the limit with the same CheckUnsignedLimit, so this cast is exact as
    // well.
    return payments::CreateGetProductsRequest(builder, uint16_t(limit), cursorOffset).Union();
}

} // namespace RPC
} // namespace Quorvale::Server
