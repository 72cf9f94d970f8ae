// The services' enum globals in a real VM: a two-way table maps names and numbers both
// ways, a one-way table names only, and a script can change neither's entries.
#include <gtest/gtest.h>

#include "server/rpc/EnumTable.h"
#include "tests/support/GameHost.h"

#include <string>

namespace Quorvale::Server::RPC {
namespace {

const char* const kNames[] = {"GET", "POST", "PUT"};

TEST(EnumTable, TwoWayMapsBothWaysOneWayOnlyFromNames)
{
    Quorvale::Test::GameHost host;
    RegisterTwoWayEnum(host.State(), "TwoWay", kNames);
    RegisterOneWayEnum(host.State(), "OneWay", kNames);
    EXPECT_TRUE(host.Run(R"(
        assert(TwoWay.GET == 0 and TwoWay.PUT == 2 and TwoWay[0] == "GET" and TwoWay[2] == "PUT")
        assert(OneWay.GET == 0 and OneWay.POST == 1 and OneWay[0] == nil and OneWay[1] == nil)
        assert(TwoWay[3] == nil and OneWay.DELETE == nil)
    )"));
    for (const char* write : {"TwoWay.GET = 5", "TwoWay[7] = 'x'", "OneWay.PATCH = 4"})
    {
        EXPECT_FALSE(host.Run(write)) << write;
        EXPECT_TRUE(host.Run("assert(TwoWay.GET == 0 and TwoWay[7] == nil and OneWay.PATCH == nil)")) << write;
    }
}

} // namespace
} // namespace Quorvale::Server::RPC
