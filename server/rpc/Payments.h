// The payments service: scripts list the world's products, look up a player's purchases
// and acknowledge purchases through the script global Payments; each purchase the host
// reports is handed to the handler a script installs (Payments.PurchaseHandler), and a
// purchase no script can take is acknowledged as not delivered.
#pragma once

#include "game/core/Behaviour.h"
#include "game/core/Object.h"
#include "schema/Wire.h"
#include "server/rpc/PaymentsErrors.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"
#include "server/rpc/ServiceHost.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvale::Server {

namespace RPC {

namespace payments = Wire::rpc::payments;

// Each response numbers its errors its own way, mapped through its own table.
template <class Fbs> class PaymentsResponse : public BaseResponse<Fbs>
{
public:
    using BaseResponse<Fbs>::BaseResponse;
    uint16_t GetError() const override;
};

using AcknowledgePurchaseResponse = PaymentsResponse<payments::AcknowledgePurchaseResponse>;
using GetProductPurchasesResponse = PaymentsResponse<payments::GetProductPurchasesResponse>;
using GetProductResponse = PaymentsResponse<payments::GetProductResponse>;
using GetProductsResponse = PaymentsResponse<payments::GetProductsResponse>;

using GetProductRequest = TextRequest<payments::GetProductRequest, GetProductResponse>;

class AcknowledgePurchaseRequest : public Request<payments::AcknowledgePurchaseRequest, AcknowledgePurchaseResponse>
{
public:
    AcknowledgePurchaseRequest(Callback handler, std::string purchaseId, bool delivered);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string purchaseId;
    bool delivered;
};

// limit: already checked to 1..65535.
class GetProductPurchasesRequest : public Request<payments::GetProductPurchasesRequest, GetProductPurchasesResponse>
{
public:
    GetProductPurchasesRequest(Callback handler, std::string userId, std::string productId, int32_t limit,
                               std::string cursor);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    std::string userId;
    std::string productId;
    int32_t limit;
    std::string cursor;
};

class GetProductsRequest : public Request<payments::GetProductsRequest, GetProductsResponse>
{
public:
    GetProductsRequest(Callback handler, int32_t limit, std::string cursor);

protected:
    flatbuffers::Offset<void> Build(flatbuffers::FlatBufferBuilder& builder) override;

private:
    int32_t limit;
    std::string cursor;
};

} // namespace RPC

// The script global Payments. Its functions are methods that scripts call with a dot: they
// take no self.
class Payments : public Object
{
public:
    static const TypeName typeName;
    // Registers the enum and the type and, on a world server, makes the world's object, the
    // global Payments.
    static void Register(lua_State* L);

    explicit Payments(std::shared_ptr<Lua::Environment> environment);
    ~Payments() override;

    // One purchase the host reports (host envelope Payment).
    static void HandlePurchaseMessage(lua_State* L, const Wire::PaymentEnvelope* payment);

    // Releases the handler, leaving the property unset.
    void ClearHandler();
    // Installs the function at index: the behaviour it belongs to owns it.
    void SetHandler(lua_State* L, int index);
    int32_t GetHandlerRef() const { return purchaseHandlerRef; }
    // The handler's owner while it is attached; empty when there is no handler or its
    // owner was destroyed.
    std::shared_ptr<Behaviour> LiveHandlerOwner() const;

private:
    int32_t purchaseHandlerRef = 0;
    std::shared_ptr<Behaviour> purchaseHandlerOwner;
};

std::shared_ptr<Payments> CheckPayments(lua_State* L, int index);

inline constexpr const char* kPaymentsGlobal = "Payments";
inline constexpr const char* kPurchaseExpected = "WorldProductPurchase expected";
inline constexpr const char* kPurchasePlayerNotFound = "Player not found for purchase";
inline constexpr const char* kPurchaseHandlerNotSet =
    "Payments.PurchaseHandler is not set or the handler object was destroyed";

} // namespace Quorvale::Server
