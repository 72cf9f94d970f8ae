// ServerChat: the world server's chat service, one per server, the script global Chat.
// It keeps the channels by id and every chatting player's voice state, delivers
// channel text to the members and the spectators, runs whispers between two players in
// private channels keyed by their PairedId, applies slow mode, and keeps every client
// informed with the chat's game messages (server/chat/ChatMessages.h). A joiner gets the
// whole picture inside its welcome.
//
// Scripts can run in the middle of a chat operation (a speaker filter, a handler of
// TextMessageReceivedHandler) and change the chat under it: the walks below go over
// copies of the channel list, hold the channels they work on, and find a player's state
// again after any script ran.
#pragma once

#include "game/core/Object.h"
#include "schema/Wire.h"
#include "server/chat/ChatMessages.h"

#include <lua.h>

#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvale {
class Event;
class Player;
class ServerSide;
} // namespace Quorvale

namespace Quorvale::Server {

class ChannelInfo;

// A hash map that walks in insertion order; an entry stays where it is while others
// come and go.
template <class Key, class Value> class InsertionOrderedMap
{
public:
    using Entry = std::pair<const Key, Value>;

    Value* Find(const Key& key)
    {
        auto found = index.find(key);
        return found != index.end() ? &found->second->second : nullptr;
    }
    const Value* Find(const Key& key) const
    {
        auto found = index.find(key);
        return found != index.end() ? &found->second->second : nullptr;
    }
    // The key must be new.
    Value& Insert(const Key& key, Value value)
    {
        entries.emplace_back(key, std::move(value));
        index[key] = std::prev(entries.end());
        return entries.back().second;
    }
    void Erase(const Key& key)
    {
        auto found = index.find(key);
        if (found == index.end())
            return;
        entries.erase(found->second);
        index.erase(found);
    }
    void Clear()
    {
        index.clear();
        entries.clear();
    }
    size_t Size() const { return entries.size(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }

private:
    std::list<Entry> entries;
    std::unordered_map<Key, typename std::list<Entry>::iterator> index;
};

class ServerChat : public Object
{
public:
    static const TypeName typeName;
    static void Register(lua_State* L);

    explicit ServerChat(std::shared_ptr<Lua::Environment> environment);
    ~ServerChat() override;

    // Disposes every channel and the handler event.
    void Dispose() override;

    // The chat of L's world server; raises "not supported on client" anywhere else.
    static ServerChat& Of(lua_State* L);

    // What clients send; unknown channels and players, missing permissions, a set join
    // flag and slow mode drop a message without an answer.
    void HandleTextMessage(lua_State* L, const Wire::ChatText* message, uint32_t senderId);
    void HandleVoiceStateReport(lua_State* L, const Wire::SetChatVoiceState* report, uint32_t senderId);
    void HandleSetChannelSpeaker(lua_State* L, const Wire::SetChatSpeaker* request, uint32_t senderId);
    // A leaving player leaves every channel unannounced; its whisper channels go, their end
    // told to the players left in them alone. It is no member again, even for the scripts
    // that hear of its leaving next.
    void HandlePlayerLeft(lua_State* L, const std::shared_ptr<Player>& player);
    // Appends the snapshot for a joining client to the nested messages of its welcome:
    // every channel but the whisper channels, every voice state (one whose active
    // channel is another pair's whisper channel shows none), then the slow-mode setting.
    void SendState(flatbuffers::FlatBufferBuilder& builder,
                   std::vector<flatbuffers::Offset<Wire::MessageBytes>>& messages, uint32_t joinerId) const;

    // What scripts do. CreateChannel returns the id, of an existing channel unchanged.
    uint64_t CreateChannel(lua_State* L, const std::string& name, bool allowsText, bool allowsVoice,
                           int32_t priority);
    void DestroyChannel(lua_State* L, uint64_t channelId);
    void AddPlayerToChannel(lua_State* L, uint64_t channelId, const std::shared_ptr<Player>& player);
    bool RemovePlayerFromChannel(lua_State* L, uint64_t channelId, const std::shared_ptr<Player>& player);
    void SetActiveChannel(lua_State* L, const std::shared_ptr<ChannelInfo>& channel,
                          const std::shared_ptr<Player>& player);
    // Runs the filters of the player's voice channels again; a change of its voice in
    // the active one is announced.
    void ReapplyFilters(lua_State* L, const std::shared_ptr<Player>& player);
    void SetSlowModeEnabled(lua_State* L, bool enabled);
    void SetSlowModeTimeout(lua_State* L, float seconds);
    // Tells everyone the channel's proximity setting.
    void SendProximityChat(lua_State* L, const ChannelInfo& channel);

    std::shared_ptr<ChannelInfo> FindChannel(uint64_t channelId) const;
    // Every channel: the named ones in creation order, then the whisper channels in theirs.
    std::vector<std::shared_ptr<ChannelInfo>> GetChannels() const;
    // Empty when the player has no state or its active channel is gone.
    std::shared_ptr<ChannelInfo> GetActiveChannel(const Player& player) const;
    bool IsActiveChannel(const Player& player, const ChannelInfo& channel) const;
    // Made on first use.
    const std::shared_ptr<Event>& GetTextMessageReceivedHandler();
    bool IsSlowModeEnabled() const { return slowModeEnabled; }
    float GetSlowModeTimeout() const { return slowModeTimeout; }

private:
    void HandleWhisper(lua_State* L, const std::string& text, uint64_t pairedId, uint32_t senderId);
    // Chooses the voice channel of highest priority among the player's after its active
    // one went away (the first of equals in creation order) and announces it.
    void RefreshActiveChannel(lua_State* L, uint32_t playerId);
    void SendVoiceState(lua_State* L, uint32_t playerId, const ChatPlayerState& state, bool toEveryone);
    void ReleaseAll();
    void NoteWhisperMember(uint32_t playerId, uint64_t channelId);
    void ForgetWhisperMember(uint32_t playerId, uint64_t channelId);

    std::shared_ptr<Event> textMessageReceivedHandler;
    // The named channels, which scripts make: few, and every client knows them.
    InsertionOrderedMap<uint64_t, std::shared_ptr<ChannelInfo>> channels;
    // A world may hold a whisper channel for every pair of its players. Each member keeps
    // the ids of its own (in creation order), so that a join or a leave never walks the
    // world's whispers.
    InsertionOrderedMap<uint64_t, std::shared_ptr<ChannelInfo>> whispers;
    // A player's whisper channels, in creation order: forgetting one costs the same
    // however many the player has, so a leave costs the whispers it ends.
    std::unordered_map<uint32_t, InsertionOrderedMap<uint64_t, bool>> whispersOfPlayer;
    InsertionOrderedMap<uint32_t, ChatPlayerState> playerStates;
    bool slowModeEnabled = false;
    float slowModeTimeout = 30.0f;
    // The player the chat let go of last: its leave handlers run after that and may not
    // make it a member again (once it has gone for good, it reads disconnected).
    std::weak_ptr<Player> leaver;
};

std::shared_ptr<ServerChat> CheckChat(lua_State* L, int index);

// The script getter activeChannel of the world server's Player.
int GetPlayerActiveChannel(lua_State* L);

// The id of a named channel: the name's 64-bit FNV-1a hash folded to 32 bits.
uint64_t NamedChannelId(const std::string& name);

inline constexpr const char* kPlayerNotInChannel = "player %s is not in channel %s";
inline constexpr const char* kTextMessageReceivedHandlerName = "TextMessageReceivedHandler";
inline constexpr const char* kWhisperChannelPrefix = "Whisper: ";
inline constexpr const char* kWhisperChannelJoin = " + ";
// The role permission that lets a player change who may speak in a channel.
inline constexpr int32_t kChannelSpeakerPermission = 21;

} // namespace Quorvale::Server
