// The world server's player: its join lists, its memory estimate and its members of the
// script type Player.
#include "server/ServerPlayer.h"

#include "script/Type.h"
#include "script/VM.h"
#include "server/ServerChat.h"

namespace Quorvale::Server {
namespace {

// A null list leaves the set empty, null strings are skipped, and duplicate ids collapse into one
// entry.
void Fill(std::unordered_set<std::string>& set, const UserIdList* list)
{
    if (list == nullptr)
        return;
    for (const flatbuffers::String* text : *list)
    {
        if (text != nullptr)
            set.insert(text->str());
    }
}

// A player without a user never matches, and ids must be equal as exact text.
bool Contains(const std::unordered_set<std::string>& set, const Player& other)
{
    const std::shared_ptr<User>& user = other.GetUser();
    return user && set.contains(user->GetId());
}

// Each id is counted as its length plus 32, so two ten-character ids give 84.
uint32_t SetUsage(const std::unordered_set<std::string>& set)
{
    uint32_t total = 0;
    for (const std::string& text : set)
        total += uint32_t(text.size()) + 32;
    return total;
}

const TypeMember serverPlayerGetters[] = {
    {"activeChannel", GetPlayerActiveChannel},
    {nullptr, nullptr},
};

} // namespace

ServerPlayer::ServerPlayer(std::shared_ptr<Lua::Environment> environment, uint32_t id, const Wire::UserTable* user,
                           const PlayerRoleTables* roles, uint8_t dataFlag, const UserIdList* first,
                           const UserIdList* second)
    : Player(std::move(environment), id, user, roles, dataFlag)
{
    Fill(firstList, first);
    Fill(secondList, second);
}

uint32_t ServerPlayer::GetMemoryUsage()
{
    // Adds a fixed 216 to the base Player estimate, plus the counted size of both lists.
    return Player::GetMemoryUsage() + 216 + SetUsage(firstList) + SetUsage(secondList);
}

bool ServerPlayer::FirstListContains(const Player& other) const
{
    return Contains(firstList, other);
}

bool ServerPlayer::SecondListContains(const Player& other) const
{
    return Contains(secondList, other);
}

// Registers under Player's own name, so activeChannel joins the script type Player rather than
// creating a new type.
void ServerPlayer::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = Player::typeName.name.c_str();
    descriptor.baseCode = Object::typeName.code;
    descriptor.getters = serverPlayerGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
