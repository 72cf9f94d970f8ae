// Chat channels: membership, speakers and their filter, moderators' overrides, the
// proximity setting, and the script type ChannelInfo.
#include "server/chat/ChannelInfo.h"

#include "game/core/ObjectChecks.h"
#include "game/network/Player.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/chat/ServerChat.h"

#include <lualib.h>

#include <algorithm>

namespace Quorvale::Server {

const TypeName ChannelInfo::typeName("ChannelInfo");

ChannelInfo::ChannelInfo(std::shared_ptr<Lua::Environment> environment, uint64_t id, std::string channelName,
                         bool text, bool voice, int32_t channelPriority)
    : Object(std::move(environment), typeName, nullptr, 0)
    , name(std::move(channelName))
    , channelId(id)
    , allowsText(text)
    , allowsVoice(voice)
    , priority(channelPriority)
{
}

ChannelInfo::~ChannelInfo()
{
    // ReleaseSpeakerFilter resets the reference to 0, so running it here after Dispose already did
    // does nothing.
    ReleaseSpeakerFilter();
}

void ChannelInfo::Dispose()
{
    ReleaseSpeakerFilter();
    Object::Dispose();
}

bool ChannelInfo::HasPlayer(const std::shared_ptr<Player>& player) const
{
    return players.contains(player);
}

void ChannelInfo::AddPlayer(lua_State* L, const std::shared_ptr<Player>& player)
{
    // Null players and existing members are ignored, so playerIds holds each member's id once.
    if (!player || HasPlayer(player))
        return;
    players.insert(player);
    playerIds.push_back(player->GetId());
    // The filter runs after the player is recorded, since ApplySpeakerFilter answers false for a
    // non-member without running it.
    ApplySpeakerFilter(L, player);
}

void ChannelInfo::RemovePlayer(const std::shared_ptr<Player>& player)
{
    // The id is erased only for a member, but the speaker entry goes in any case.
    if (players.erase(player) != 0)
        std::erase(playerIds, player->GetId());
    speakers.erase(player);
}

bool ChannelInfo::ApplySpeakerFilter(lua_State* L, const std::shared_ptr<Player>& member)
{
    if (!HasPlayer(member))
        return false;
    // The filter may destroy the channel or take the player out while it runs.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // A local copy keeps the player valid for the whole call, even if the caller's reference
    // points into a set the filter changes.
    std::shared_ptr<Player> player = member;
    bool result = RunSpeakerFilter(L, player);
    // IsSpeaker consults overrides first, so with an override for the user the set changes only
    // when the filter's answer differs from that override.
    if (result != IsSpeaker(player))
    {
        if (result)
            speakers.insert(player);
        else
            speakers.erase(player);
    }
    // The filter's own answer is returned, not IsSpeaker, so an override does not show here.
    return result;
}

bool ChannelInfo::RunSpeakerFilter(lua_State* L, const std::shared_ptr<Player>& player)
{
    std::shared_ptr<Lua::Environment> environment = GetCreationEnvironment();
    // Without a filter, or once the creation environment is gone, every member may speak.
    if (speakerFilterRef == 0 || !environment)
        return true;
    // Room for the player argument and the filter's result.
    lua_checkstack(L, 2);
    player->Push(L, false);
    // A filter that raises has been reported by the call; it admits nobody.
    int32_t results = environment->CallRef(L, speakerFilterRef, 1, 1);
    if (results <= 0)
        return false;
    bool isBoolean = lua_isboolean(L, -1);
    // Only a boolean true admits: a filter returning 1 or a string is refused and logged, and one
    // returning nil logs "got nil".
    bool answer = isBoolean && lua_toboolean(L, -1);
    if (!isBoolean)
        Lua::VM::FromState(L).Log(L, Lua::LogLevelError, kSpeakerFilterNotBoolean, name.c_str(), luaL_typename(L, -1));
    lua_pop(L, results);
    return answer;
}

bool ChannelInfo::IsSpeaker(const std::shared_ptr<Player>& player) const
{
    if (player && player->GetUser())
    {
        // Keyed by the user's id, so an override holds for any player whose user has that id; a
        // player without a user never has one.
        auto found = speakerOverrides.find(player->GetUser()->GetId());
        if (found != speakerOverrides.end())
            return found->second;
    }
    return speakers.contains(player);
}

void ChannelInfo::SetSpeakerOverride(const std::shared_ptr<Player>& player, bool canSpeak)
{
    // A player without a user gets no override, silently.
    if (player && player->GetUser())
        speakerOverrides[player->GetUser()->GetId()] = canSpeak;
}

void ChannelInfo::SetSpeakerFilter(int32_t functionRef)
{
    // The old reference is released before the new one is stored, so replacing a filter drops the
    // old registry reference.
    ReleaseSpeakerFilter();
    speakerFilterRef = functionRef;
}

void ChannelInfo::ReleaseSpeakerFilter()
{
    if (speakerFilterRef == 0)
        return;
    const std::shared_ptr<Lua::Environment>& environment = GetCreationEnvironment();
    // The reference is unreffed only while the VM still exists, but it is reset to 0 either way.
    if (environment && environment->GetVM() != nullptr)
        environment->GetVM()->Unref(speakerFilterRef);
    speakerFilterRef = 0;
}

void ChannelInfo::SetVolumeDistances(float maxDistance, float minDistance)
{
    // Values are stored as given; GetProximityChatEnabled reports proximity as on only while the
    // minimum is above 0.
    maxVolumeDistance = maxDistance;
    minVolumeDistance = minDistance;
}

std::shared_ptr<ChannelInfo> CheckChannelInfo(lua_State* L, int index)
{
    return CheckObjectOf<ChannelInfo>(L, index);
}

// The script type ChannelInfo

namespace {

int PushPlayerList(lua_State* L, const std::vector<std::shared_ptr<Player>>& list)
{
    lua_checkstack(L, 2);
    // The array part is sized for the list and filled from index 1, as Lua sequences are.
    lua_createtable(L, int(list.size()), 0);
    int n = 0;
    for (const std::shared_ptr<Player>& player : list)
    {
        player->Push(L, false);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int GetName(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    lua_pushlstring(L, channel->GetName().data(), channel->GetName().size());
    return 1;
}

int GetAllowsText(lua_State* L)
{
    lua_pushboolean(L, CheckChannelInfo(L, 1)->AllowsText());
    return 1;
}

int GetAllowsVoice(lua_State* L)
{
    lua_pushboolean(L, CheckChannelInfo(L, 1)->AllowsVoice());
    return 1;
}

int GetPriority(lua_State* L)
{
    lua_pushnumber(L, double(CheckChannelInfo(L, 1)->GetPriority()));
    return 1;
}

int GetPlayers(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    const auto& members = channel->GetPlayers();
    // The set is copied into a vector, so the table's order is the set's iteration order, which is
    // unspecified.
    return PushPlayerList(L, {members.begin(), members.end()});
}

int GetActivePlayers(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    ServerChat& chat = ServerChat::Of(L);
    std::vector<std::shared_ptr<Player>> active;
    for (const std::shared_ptr<Player>& player : channel->GetPlayers())
    {
        // Only members that ServerChat counts as active in this channel are listed.
        if (chat.IsActiveChannel(*player, *channel))
            active.push_back(player);
    }
    return PushPlayerList(L, active);
}

int GetMaxVolumeDistance(lua_State* L)
{
    lua_pushnumber(L, double(CheckChannelInfo(L, 1)->GetMaxVolumeDistance()));
    return 1;
}

int GetMinVolumeDistance(lua_State* L)
{
    lua_pushnumber(L, double(CheckChannelInfo(L, 1)->GetMinVolumeDistance()));
    return 1;
}

int GetProximityChatEnabled(lua_State* L)
{
    // Example: EnableProximityChat(50, 0) stores the distances, but this still reads false.
    lua_pushboolean(L, CheckChannelInfo(L, 1)->GetMinVolumeDistance() > 0);
    return 1;
}

// A new filter is run at once for every member, so that the speakers follow it.
int SetSpeakerFilter(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    // Checked before anything changes, so a wrong type raises with the old filter still in place.
    if (!lua_isnil(L, 2) && !lua_isfunction(L, 2))
        luaL_typeerror(L, 2, "function");
    ServerChat& chat = ServerChat::Of(L);
    channel->SetSpeakerFilter(Lua::Ref(L, 2));
    const auto& members = channel->GetPlayers();
    // Iterates a copy: ReapplyFilters may run filters that add or remove members, which would
    // break iterating the set itself.
    std::vector<std::shared_ptr<Player>> snapshot(members.begin(), members.end());
    for (const std::shared_ptr<Player>& player : snapshot)
        chat.ReapplyFilters(L, player);
    return 0;
}

int EnableProximityChat(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    // Both numbers are read before the channel changes, so a bad argument leaves it as it was;
    // only then is the new setting sent.
    float maxDistance = float(luaL_checknumber(L, 2));
    float minDistance = float(luaL_checknumber(L, 3));
    channel->SetVolumeDistances(maxDistance, minDistance);
    ServerChat::Of(L).SendProximityChat(L, *channel);
    return 0;
}

int DisableProximityChat(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    // Both distances at 0 is the off state.
    channel->SetVolumeDistances(0, 0);
    ServerChat::Of(L).SendProximityChat(L, *channel);
    return 0;
}

int IsPlayerInChannel(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    // CheckPlayer raises when argument 2 is no player.
    lua_pushboolean(L, channel->HasPlayer(CheckPlayer(L, 2)));
    return 1;
}

int IsPlayerActiveChannel(lua_State* L)
{
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 1);
    std::shared_ptr<Player> player = CheckPlayer(L, 2);
    lua_pushboolean(L, ServerChat::Of(L).IsActiveChannel(*player, *channel));
    return 1;
}

const TypeMember channelMethods[] = {
    {"EnableProximityChat", EnableProximityChat},
    {"DisableProximityChat", DisableProximityChat},
    {"IsPlayerInChannel", IsPlayerInChannel},
    {"IsPlayerActiveChannel", IsPlayerActiveChannel},
    {nullptr, nullptr},
};

const TypeMember channelGetters[] = {
    {"name", GetName},
    {"allowsText", GetAllowsText},
    {"allowsVoice", GetAllowsVoice},
    {"priority", GetPriority},
    {"players", GetPlayers},
    {"activePlayers", GetActivePlayers},
    {"maxVolumeDistance", GetMaxVolumeDistance},
    {"minVolumeDistance", GetMinVolumeDistance},
    {"proximityChatEnabled", GetProximityChatEnabled},
    {nullptr, nullptr},
};

const TypeMember channelSetters[] = {
    {"speakerFilter", SetSpeakerFilter},
    {nullptr, nullptr},
};

} // namespace

void ChannelInfo::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // Registered with Object as its base type.
    descriptor.baseCode = Object::typeName.code;
    descriptor.methods = channelMethods;
    descriptor.getters = channelGetters;
    descriptor.setters = channelSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale::Server
