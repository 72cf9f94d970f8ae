// The services' script functions in a game that is no world server (a client, or a bare
// game on the server side): each raises "not supported on client" and sends nothing.
#include "game/core/ServerSide.h"
#include "script/VM.h"
#include "server/rpc/HTTPClient.h"
#include "server/rpc/Leaderboard.h"
#include "server/rpc/Moderation.h"
#include "server/rpc/Payments.h"
#include "tests/support/GameHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Quorvale::Test {
namespace {

TEST(ServicesOffServer, EveryFunctionRaisesNotSupportedOnClient)
{
    const char* calls[] = {
        "Moderation.Ban('u', 0)",
        "Moderation.Kick('u')",
        "Moderation.GetBannedUsers(10, nil, function() end)",
        "local e = Moderation.OnBan",
        "Leaderboard.GetEntry('b', 'e', function() end)",
        "Leaderboard.Reset('b', function() end)",
        "HTTPClient.Request(HTTPRequest.new('https://x', 0), function() end)",
        "Payments.GetProduct('p', function() end)",
        "Payments.AcknowledgePurchase(nil, true)",
        "Payments.PurchaseHandler = function() end",
    };
    for (bool serverSide : {false, true})
    {
        for (const char* call : calls)
        {
            GameHost host;
            host.game->SetServer(serverSide);
            lua_State* L = host.State();
            ASSERT_EQ(host.VM().Protected(L, 0, 0,
                                          [](lua_State* S) {
                                              Server::HTTPRequest::Register(S);
                                              Server::HTTPResponse::Register(S);
                                              Server::HTTPClient::Register(S);
                                              Server::Leaderboard::Register(S);
                                              Server::Moderation::Register(S);
                                              Server::Payments::Register(S);
                                          }),
                      0);
            // Only a world server makes the Payments global: made here by hand.
            host.SetGlobal("Payments", std::make_shared<Server::Payments>(host.VM().RootEnvironment()));
            EXPECT_FALSE(host.Run(call)) << call;
            std::vector<std::string> errors = host.Errors();
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
                return line.find(kNotSupportedOnClient) != std::string::npos;
            })) << call << " " << serverSide;
            EXPECT_EQ(host.game->OutgoingCount(), 0u) << call;
        }
    }
    // infiniteDuration reads anywhere.
    GameHost host;
    ASSERT_EQ(host.VM().Protected(host.State(), 0, 0, [](lua_State* S) { Server::Moderation::Register(S); }), 0);
    EXPECT_TRUE(host.Run("assert(Moderation.infiniteDuration == 0)"));
}

} // namespace
} // namespace Quorvale::Test
