// EchoService: a back-end service of the tests, written the way every service is, against
// the service seam alone: it includes nothing of the world server. Its script function
// EchoSend(text, callback) sends a one-text request (the storage service's GetValue
// table) and calls callback(answered) when the answer comes back or the request fails.
#pragma once

#include "schema/Wire.h"
#include "server/rpc/RequestLayouts.h"
#include "server/rpc/Response.h"
#include "server/rpc/ServiceHost.h"

#include <lua.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Test {

class EchoResponse : public Server::RPC::BaseResponse<Wire::rpc::persistence::GetValueResponse>
{
public:
    using BaseResponse::BaseResponse;
    uint16_t GetError() const override { return 0; }
};

using EchoRequest = Server::RPC::TextRequest<Wire::rpc::persistence::GetValueRequest, EchoResponse>;

// The service's per-world object: what this world sent and what came back.
class EchoService : public Server::RPC::Service
{
public:
    std::vector<std::string> sent;
    uint32_t answered = 0;
    uint32_t failed = 0;
};

inline constexpr const char* kEchoSendFunction = "EchoSend";

// Stores EchoSend as a real global of L's VM.
void RegisterEchoService(lua_State* L);

} // namespace Quorvale::Test
