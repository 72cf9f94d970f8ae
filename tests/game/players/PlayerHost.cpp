// The players fixture: the script helper show, and players made from real join messages.
#include "tests/game/players/PlayerHost.h"

#include "schema/GameMessageReader.h"
#include "schema/PlayerPackers.h"
#include "schema/WireBuilder.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {

// Copies the four fields into a fresh record; the header defaults both flags to false, so most
// tests pass just an id and a name.
UserRecord MakeUser(const std::string& id, const std::string& name, bool subscriber, bool ageVerified)
{
    UserRecord user;
    user.id = id;
    user.name = name;
    user.isSubscriber = subscriber;
    user.isAgeVerifiedAbove18 = ageVerified;
    return user;
}

// Permissions are taken by value and moved into the role, so a braced list such as {3, 4} is not
// copied a second time.
PlayerRole MakeRole(int32_t rank, std::vector<int32_t> permissions)
{
    PlayerRole role;
    role.roleRank = rank;
    role.permissions = std::move(permissions);
    return role;
}

PlayerHost::PlayerHost()
{
    // The host's print shows texts and numbers only; show prints any value. A global of
    // the host's, so every behaviour sees it.
    Lua::ByteCode* code = qv_Lua_Compile(R"(
        return function(...)
            local values = table.pack(...)
            for i = 1, values.n do values[i] = tostring(values[i]) end
            print(table.unpack(values, 1, values.n))
        end
    )");
    // Run is asked for one result, the function the chunk returns. It stays on the stack until
    // NativeSetGlobal stores it as show, and the byte code can be freed in between because the
    // function already exists.
    VM().Run(State(), *code, 1, nullptr, "=show");
    qv_Lua_FreeByteCode(code);
    Lua::NativeSetGlobal(State(), "show");
}

std::shared_ptr<Player> PlayerHost::NewPlayer(uint32_t id, const UserRecord& user, const std::vector<PlayerRole>& roles,
                                              uint8_t dataFlag)
{
    // The player goes through a full round trip: the message is serialised, then read and verified
    // by GameMessageReader, so Player gets the same table views the network would give it.
    std::vector<uint8_t> bytes = BuildPlayerJoinedMessage(id, &user, roles, dataFlag, false, false);
    GameMessageReader reader(bytes);
    const Wire::PlayerJoined* joined = reader.As<Wire::PlayerJoined>();
    // EXPECT_NE lets the test keep running, so the null return leaves it to the caller's ASSERT_NE
    // to stop the test.
    EXPECT_NE(joined, nullptr);
    if (joined == nullptr)
        return nullptr;
    return std::make_shared<Player>(VM().RootEnvironment(), joined->player_id(), joined->user(), joined->roles(),
                                    joined->data_flag());
}

std::shared_ptr<Player> PlayerHost::NewPlayerWithoutRoles(uint32_t id, const UserRecord& user)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto userTable = PackUserRecord(builder, user);
    // Only the id and the user are given, so the roles field is never written; the check below
    // confirms that the reader then reports it as null.
    auto joined = Wire::CreatePlayerJoined(builder, id, userTable);
    std::vector<uint8_t> bytes = FinishGameMessageBytes(builder, joined);
    GameMessageReader reader(bytes);
    const Wire::PlayerJoined* message = reader.As<Wire::PlayerJoined>();
    EXPECT_NE(message, nullptr);
    if (message == nullptr)
        return nullptr;
    EXPECT_EQ(message->roles(), nullptr);
    return std::make_shared<Player>(VM().RootEnvironment(), message->player_id(), message->user(), message->roles(),
                                    message->data_flag());
}

std::vector<std::string> PlayerHost::RunPrints(const std::string& source)
{
    // The log is cleared first so Prints returns only the lines of this run.
    host.ClearLog();
    Run(source);
    return Prints();
}

} // namespace Quorvale::Test
