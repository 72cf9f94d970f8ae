// Finding the typed game of a side: a script that calls a side's operation in a game of
// another class meets that side's own error.
#include "tests/support/GameHost.h"

#include "game/core/SideGame.h"
#include "script/Type.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

// Never made: the classes the world server and the client derive their games from. The
// test game is neither, whichever side it plays.
class ServerOnlyGame : public Game, public ServerSide
{
};
class ClientOnlyGame : public Game, public ClientSide
{
};

template <class T> int NeedsSide(lua_State* L)
{
    SideGame<T>(L);
    return 0;
}

TEST(SideGameTest, AGameOfAnotherClassRaisesTheSidesOwnError)
{
    struct Case
    {
        bool playsServer;
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {false, "serverOnly", kNotSupportedOnClient},
        {true, "serverOnly", kNotSupportedOnClient},
        {false, "clientOnly", kNotSupportedOnServer},
        {true, "clientOnly", kNotSupportedOnServer},
    };
    GameHost host;
    lua_State* L = host.State();
    lua_pushcfunction(L, NeedsSide<ServerOnlyGame>, "serverOnly");
    Lua::NativeSetGlobal(L, "serverOnly");
    lua_pushcfunction(L, NeedsSide<ClientOnlyGame>, "clientOnly");
    Lua::NativeSetGlobal(L, "clientOnly");
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.call) + (test.playsServer ? " on the server" : " on the client"));
        host.game->SetServer(test.playsServer);
        host.host.ClearLog();
        host.AddBehaviour(std::string("local ok, e = pcall(") + test.call + ") print(tostring(ok), e)");
        EXPECT_EQ(host.Prints(), std::vector<std::string>{std::string("false ") + test.expected});
        EXPECT_TRUE(host.Errors().empty());
    }
}

} // namespace
} // namespace Quorvale::Test
