// ChannelInfo: one chat channel of the world server. A named group of players that
// carries text, voice or both, with a priority, an optional proximity-voice setting and
// an optional script filter deciding which members may speak; moderators' overrides,
// kept per user id, win over the filter. The chat (ServerChat) creates the channels,
// keeps them by id and tells clients about them; a channel only keeps its own state.
#pragma once

#include "game/core/Object.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorvale {
class Player;
}

namespace Quorvale::Server {

// Named channels have ids below 2^32 (from their names); a wider id is a whisper's
// PairedId.
constexpr bool IsWideId(uint64_t id)
{
    return id > 0xFFFFFFFFull;
}

class ChannelInfo : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    ChannelInfo(std::shared_ptr<Lua::Environment> environment, uint64_t channelId, std::string name,
                bool allowsText, bool allowsVoice, int32_t priority);
    ~ChannelInfo() override;

    void Dispose() override;

    bool HasPlayer(const std::shared_ptr<Player>& player) const;
    // Adds a player that is not a member yet and applies the speaker filter to it.
    void AddPlayer(lua_State* L, const std::shared_ptr<Player>& player);
    // Removes a member (every occurrence of its id); in any case it is no speaker.
    void RemovePlayer(const std::shared_ptr<Player>& player);
    // Runs the filter for a member and records the result among the speakers; false
    // for a non-member. A filter that raises or answers anything but a boolean counts
    // as "may not speak"; its error is logged once.
    bool ApplySpeakerFilter(lua_State* L, const std::shared_ptr<Player>& player);
    // A moderator's override for the player's user id, else whether the filter admitted it.
    bool IsSpeaker(const std::shared_ptr<Player>& player) const;
    void SetSpeakerOverride(const std::shared_ptr<Player>& player, bool canSpeak);
    // Takes a registry reference (0: none) in place of the current filter.
    void SetSpeakerFilter(int32_t functionRef);
    void ReleaseSpeakerFilter();
    void SetVolumeDistances(float maxDistance, float minDistance);

    uint64_t GetChannelId() const { return channelId; }
    const std::string& GetName() const { return name; }
    bool AllowsText() const { return allowsText; }
    bool AllowsVoice() const { return allowsVoice; }
    int32_t GetPriority() const { return priority; }
    float GetMaxVolumeDistance() const { return maxVolumeDistance; }
    float GetMinVolumeDistance() const { return minVolumeDistance; }
    const std::unordered_set<std::shared_ptr<Player>>& GetPlayers() const { return players; }
    // The member ids in the order they were added: where channel text goes.
    const std::vector<uint32_t>& GetPlayerIds() const { return playerIds; }

private:
    bool RunSpeakerFilter(lua_State* L, const std::shared_ptr<Player>& player);

    std::unordered_set<std::shared_ptr<Player>> players;
    std::vector<uint32_t> playerIds;
    std::unordered_set<std::shared_ptr<Player>> speakers;
    // Keyed by user id; entries are never removed.
    std::unordered_map<std::string, bool> speakerOverrides;
    std::string name;
    uint64_t channelId;
    bool allowsText;
    bool allowsVoice;
    int32_t priority;
    int32_t speakerFilterRef = 0;
    // Both 0: no proximity voice. It is on while the minimum is above 0.
    float maxVolumeDistance = 0;
    float minVolumeDistance = 0;
};

std::shared_ptr<ChannelInfo> CheckChannelInfo(lua_State* L, int index);

// A speaker filter's answer that is no boolean.
inline constexpr const char* kSpeakerFilterNotBoolean = "speakerFilter of channel '%s': boolean expected, got %s";

} // namespace Quorvale::Server
