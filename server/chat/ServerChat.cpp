// The world server's chat: channels and their members, voice states, channel text and
// whispers, slow mode, moderators' speaker changes, the snapshot for joiners, and the
// script type Chat with the Player member activeChannel.
#include "server/chat/ServerChat.h"

#include "game/core/Game.h"
#include "game/core/Message.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ServerSide.h"
#include "game/network/Event.h"
#include "game/network/PairedId.h"
#include "game/network/Player.h"
#include "schema/WireBuilder.h"
#include "script/Int32Argument.h"
#include "script/Type.h"
#include "script/VM.h"
#include "server/chat/ChannelInfo.h"
#include "server/chat/ChatHost.h"

#include <lualib.h>

#include <algorithm>

namespace Quorvale::Server {

// The name under which Register makes the type known to scripts; the Object base is given it in
// the constructor.
const TypeName ServerChat::typeName("Chat");

namespace {

// Every player, then every spectator. With nobody there nothing is built: an empty list
// would address everyone.
template <class Build> void SendToEveryone(lua_State* L, Build build)
{
    // build() is called only when there is at least one id, so no message bytes are made for an
    // empty audience.
    ServerSide& side = CheckServerSide(L);
    std::vector<uint32_t> ids = side.GetPlayerIds(0);
    if (!ids.empty())
        side.SendToPlayers(GameMessage(build()), ids);
}

// A whisper channel is its two players' own: who whispers with whom is nobody else's
// business, so news that names one goes to its pair alone (those still connected: the
// server sends nothing to a connection that has left).
std::vector<uint32_t> PairOf(uint64_t channelId)
{
    // A self-whisper id names the same player twice. The list then holds that id once, so that
    // client gets a single copy.
    PlayerPair pair = SplitPairedId(channelId);
    if (pair.smaller == pair.larger)
        return {pair.smaller};
    return {pair.smaller, pair.larger};
}

// A member added to or removed from a channel: a whisper channel's news goes to its pair
// and to the member, a named channel's to everyone.
template <class Build> void SendMembershipChange(lua_State* L, uint64_t channelId, uint32_t memberId, Build build)
{
    // A wide id is treated as a whisper channel's everywhere in this file. Named ids come from a
    // 32-bit fold, so the split follows the id alone.
    if (!IsWideId(channelId))
    {
        SendToEveryone(L, build);
        return;
    }
    // The member is appended only when it is not in the pair. For pair (3,7), adding 7 sends to
    // {3,7}, and adding 9 sends to {3,7,9}.
    std::vector<uint32_t> recipients = PairOf(channelId);
    if (std::find(recipients.begin(), recipients.end(), memberId) == recipients.end())
        recipients.push_back(memberId);
    CheckServerSide(L).SendToPlayers(GameMessage(build()), recipients);
}

// News about a channel: to everyone for a named one, to its pair for a whisper channel.
template <class Build> void SendChannelNews(lua_State* L, uint64_t channelId, Build build)
{
    if (IsWideId(channelId))
        CheckServerSide(L).SendToPlayers(GameMessage(build()), PairOf(channelId));
    else
        SendToEveryone(L, build);
}

// A voice state as a client other than the pair of its active whisper channel sees it:
// no active channel.
ChatPlayerState AsSeenBy(const ChatPlayerState& state, uint32_t playerId)
{
    // Named channels and "no channel" are shown as they are. Only a whisper id is hidden, and only
    // from players outside its pair.
    if (!IsWideId(state.activeChannelId))
        return state;
    PlayerPair pair = SplitPairedId(state.activeChannelId);
    if (playerId == pair.smaller || playerId == pair.larger)
        return state;
    ChatPlayerState shown = state;
    shown.activeChannelId = 0;
    // canSpeak is cleared together with the id, so the hidden channel's speaker right does not
    // show either.
    shown.canSpeak = false;
    return shown;
}

// A text from a client ends at its first NUL byte.
std::string ClientText(const flatbuffers::String* text)
{
    // c_str() is read up to its first NUL, so "hi\0there" arrives as "hi".
    return std::string(text->c_str());
}

} // namespace

uint64_t NamedChannelId(const std::string& name)
{
    // The same name always hashes to the same id. This lets CreateChannel return an existing
    // channel and GetChannel find a channel by its name alone.
    Fnv1aHasher hasher;
    hasher.AddString(std::string_view(name));
    return hasher.Fold32();
}

ServerChat::ServerChat(std::shared_ptr<Lua::Environment> environment)
    : Object(std::move(environment), typeName, nullptr, 0)
{
}

ServerChat::~ServerChat()
{
    ReleaseAll();
}

void ServerChat::Dispose()
{
    // Disposing the channels may drop the last owner of this chat.
    std::shared_ptr<Object> keepAlive = weak_from_this().lock();
    ReleaseAll();
    Object::Dispose();
}

void ServerChat::ReleaseAll()
{
    // The channels are copied out and the maps cleared before any channel is disposed. Any code a
    // channel's Dispose reaches therefore finds the chat already empty.
    std::vector<std::shared_ptr<ChannelInfo>> all = GetChannels();
    channels.Clear();
    whispers.Clear();
    whispersOfPlayer.clear();
    for (const std::shared_ptr<ChannelInfo>& channel : all)
        channel->Dispose();
    if (textMessageReceivedHandler)
    {
        // The handler is moved out first, so the member is already null when Dispose runs on the
        // event.
        std::shared_ptr<Event> event = std::move(textMessageReceivedHandler);
        event->Dispose();
    }
}

ServerChat& ServerChat::Of(lua_State* L)
{
    // luaL_error does not return, so the dereference below runs only when the game is a ChatHost
    // and has made its chat.
    auto* host = dynamic_cast<ChatHost*>(&Game::Of(L));
    if (host == nullptr || !host->GetChat())
        luaL_error(L, "%s", kNotSupportedOnClient);
    return *host->GetChat();
}

// Channels

std::shared_ptr<ChannelInfo> ServerChat::FindChannel(uint64_t channelId) const
{
    // Wide ids are searched among the whispers only, and all other ids among the named channels
    // only.
    const std::shared_ptr<ChannelInfo>* found =
        IsWideId(channelId) ? whispers.Find(channelId) : channels.Find(channelId);
    return found != nullptr ? *found : nullptr;
}

std::vector<std::shared_ptr<ChannelInfo>> ServerChat::GetChannels() const
{
    std::vector<std::shared_ptr<ChannelInfo>> list;
    // Named channels come first, then whispers, each in its map's own order.
    list.reserve(channels.Size() + whispers.Size());
    for (const auto& [id, channel] : channels)
        list.push_back(channel);
    for (const auto& [id, channel] : whispers)
        list.push_back(channel);
    return list;
}

void ServerChat::NoteWhisperMember(uint32_t playerId, uint64_t channelId)
{
    // operator[] creates the player's entry on first use. The check keeps each channel id once per
    // player.
    InsertionOrderedMap<uint64_t, bool>& own = whispersOfPlayer[playerId];
    if (own.Find(channelId) == nullptr)
        own.Insert(channelId, true);
}

void ServerChat::ForgetWhisperMember(uint32_t playerId, uint64_t channelId)
{
    auto found = whispersOfPlayer.find(playerId);
    if (found == whispersOfPlayer.end())
        return;
    found->second.Erase(channelId);
    // An empty entry is dropped, so the map holds only players who still have whisper channels.
    if (found->second.Size() == 0)
        whispersOfPlayer.erase(found);
}

uint64_t ServerChat::CreateChannel(lua_State* L, const std::string& name, bool allowsText, bool allowsVoice,
                                   int32_t priority)
{
    CheckServerSide(L);
    uint64_t id = NamedChannelId(name);
    // Creating a name that already exists changes nothing and sends no second ChannelCreated. The
    // old channel keeps its own text, voice and priority settings.
    if (channels.Find(id) != nullptr)
        return id;
    auto channel = std::make_shared<ChannelInfo>(GetEnvironment(), id, name, allowsText, allowsVoice, priority);
    channels.Insert(id, channel);
    SendToEveryone(L, [&] { return BuildChannelCreated(*channel, ChannelForm::Created); });
    return id;
}

void ServerChat::DestroyChannel(lua_State* L, uint64_t channelId)
{
    std::shared_ptr<ChannelInfo> channel = FindChannel(channelId);
    if (!channel)
        return;
    // The members are copied before the channel is erased and disposed. The news, the whisper
    // bookkeeping and the active-channel refresh below all need them.
    std::vector<uint32_t> members = channel->GetPlayerIds();
    if (IsWideId(channelId))
    {
        // Its end is news to its players alone.
        if (!members.empty())
            CheckServerSide(L).SendToPlayers(GameMessage(BuildChannelDestroyed(channelId)), members);
        whispers.Erase(channelId);
        for (uint32_t playerId : members)
            ForgetWhisperMember(playerId, channelId);
    }
    else
    {
        SendToEveryone(L, [&] { return BuildChannelDestroyed(channelId); });
        channels.Erase(channelId);
    }
    // By now the channel is out of its map, so the RefreshActiveChannel calls below cannot choose
    // it again.
    channel->Dispose();
    // Only a member can talk in a channel: leaving it chooses another.
    std::vector<uint32_t> talking;
    for (uint32_t playerId : members)
    {
        const ChatPlayerState* state = playerStates.Find(playerId);
        if (state != nullptr && state->activeChannelId == channelId)
            talking.push_back(playerId);
    }
    for (uint32_t playerId : talking)
        RefreshActiveChannel(L, playerId);
}

void ServerChat::AddPlayerToChannel(lua_State* L, uint64_t channelId, const std::shared_ptr<Player>& player)
{
    CheckServerSide(L);
    std::shared_ptr<ChannelInfo> channel = FindChannel(channelId);
    // A script may still hold a player that has left; the chat forgot it when it left.
    if (!channel || channel->HasPlayer(player) || player->IsDisconnected() || leaver.lock() == player)
        return;
    // The pointer comparison after this call also treats a channel destroyed and recreated under
    // the same id as gone.
    channel->AddPlayer(L, player);
    // The speaker filter ran: a channel it destroyed, or left without the player, is no
    // channel the player talks in.
    if (FindChannel(channelId) != channel || !channel->HasPlayer(player))
        return;
    uint32_t playerId = player->GetId();
    if (IsWideId(channelId))
        NoteWhisperMember(playerId, channelId);
    ChatPlayerState* state = playerStates.Find(playerId);
    // The first channel a player joins creates that player's state. The voice flag starts as that
    // channel's AllowsVoice.
    if (state == nullptr)
    {
        // A first voice channel starts the player with its voice flag up.
        ChatPlayerState fresh;
        fresh.voiceFlag = channel->AllowsVoice();
        state = &playerStates.Insert(playerId, fresh);
    }
    // Only a player with no active channel takes this one. A player talking in a priority-5
    // channel who joins a priority-9 one keeps the first until RefreshActiveChannel runs.
    if (state->activeChannelId == 0 && channel->AllowsVoice())
    {
        state->activeChannelId = channelId;
        state->canSpeak = channel->IsSpeaker(player);
        SendVoiceState(L, playerId, *state, true);
    }
    // The membership news goes out after any voice state sent above.
    SendMembershipChange(L, channelId, playerId, [&] { return BuildChannelPlayerAdded(playerId, channelId); });
}

bool ServerChat::RemovePlayerFromChannel(lua_State* L, uint64_t channelId, const std::shared_ptr<Player>& player)
{
    CheckServerSide(L);
    std::shared_ptr<ChannelInfo> channel = FindChannel(channelId);
    // Returns false for an unknown channel or a non-member, and true once the player is removed.
    if (!channel || !channel->HasPlayer(player))
        return false;
    channel->RemovePlayer(player);
    uint32_t playerId = player->GetId();
    if (IsWideId(channelId))
        ForgetWhisperMember(playerId, channelId);
    SendMembershipChange(L, channelId, playerId, [&] { return BuildChannelPlayerRemoved(playerId, channelId); });
    const ChatPlayerState* state = playerStates.Find(playerId);
    // A new channel is chosen only when the removed channel was the active one.
    if (state != nullptr && state->activeChannelId == channelId)
        RefreshActiveChannel(L, playerId);
    return true;
}

void ServerChat::RefreshActiveChannel(lua_State* L, uint32_t playerId)
{
    ChatPlayerState* state = playerStates.Find(playerId);
    std::shared_ptr<Player> player = Game::Of(L).GetPlayer(playerId);
    if (state == nullptr || !player)
        return;
    // Whisper channels carry no voice: only the named ones can be chosen.
    const ChannelInfo* best = nullptr;
    // The highest priority wins. Because the comparison is strict, ties keep the first channel in
    // map order: priorities 2, 5, 5 choose the first 5.
    for (const auto& [id, channel] : channels)
    {
        if (channel->AllowsVoice() && channel->HasPlayer(player) &&
            (best == nullptr || channel->GetPriority() > best->GetPriority()))
            best = channel.get();
    }
    // With no voice channel left, the state drops to 0 with canSpeak false. That state is still
    // sent.
    state->activeChannelId = best != nullptr ? best->GetChannelId() : 0;
    state->canSpeak = best != nullptr && best->IsSpeaker(player);
    SendVoiceState(L, playerId, *state, true);
}

void ServerChat::SetActiveChannel(lua_State* L, const std::shared_ptr<ChannelInfo>& channel,
                                  const std::shared_ptr<Player>& player)
{
    CheckServerSide(L);
    ChatPlayerState* state = playerStates.Find(player->GetId());
    // Without a state the player has never joined a channel, and nothing is set. A non-member
    // raises a script error.
    if (state == nullptr)
        return;
    if (!channel->HasPlayer(player))
        luaL_error(L, kPlayerNotInChannel, player->GetUserName(), channel->GetName().c_str());
    state->activeChannelId = channel->GetChannelId();
    state->canSpeak = channel->IsSpeaker(player);
    SendVoiceState(L, player->GetId(), *state, true);
}

void ServerChat::ReapplyFilters(lua_State* L, const std::shared_ptr<Player>& member)
{
    CheckServerSide(L);
    // The local copy holds a reference to the player while the filters run.
    std::shared_ptr<Player> player = member;
    uint32_t playerId = player->GetId();
    if (playerStates.Find(playerId) == nullptr)
        return;
    bool changed = false;
    // A copy: the filters may change the channels. Whisper channels carry no voice.
    std::vector<std::shared_ptr<ChannelInfo>> named;
    named.reserve(channels.Size());
    for (const auto& [id, channel] : channels)
        named.push_back(channel);
    for (const std::shared_ptr<ChannelInfo>& channel : named)
    {
        if (!channel->AllowsVoice() || !channel->HasPlayer(player))
            continue;
        channel->ApplySpeakerFilter(L, player);
        // A moderator's override still wins over what the filter says now.
        bool canSpeak = channel->IsSpeaker(player);
        // The state is looked up again after every filter, in case the filter changed
        // playerStates. When it is gone, the method stops without sending.
        ChatPlayerState* state = playerStates.Find(playerId);
        if (state == nullptr)
            return;
        // Only the active channel's speaker right is stored in the state. Other channels' rights
        // are read when one of them becomes active.
        if (state->activeChannelId == channel->GetChannelId() && canSpeak != state->canSpeak)
        {
            state->canSpeak = canSpeak;
            changed = true;
        }
    }
    const ChatPlayerState* state = playerStates.Find(playerId);
    if (changed && state != nullptr)
        SendVoiceState(L, playerId, *state, true);
}

std::shared_ptr<ChannelInfo> ServerChat::GetActiveChannel(const Player& player) const
{
    const ChatPlayerState* state = playerStates.Find(player.GetId());
    // Returns null when the player has no state or the stored id has no channel.
    return state != nullptr ? FindChannel(state->activeChannelId) : nullptr;
}

bool ServerChat::IsActiveChannel(const Player& player, const ChannelInfo& channel) const
{
    const ChatPlayerState* state = playerStates.Find(player.GetId());
    return state != nullptr && state->activeChannelId == channel.GetChannelId();
}

const std::shared_ptr<Event>& ServerChat::GetTextMessageReceivedHandler()
{
    // The event is created on first read, and only while the chat is attached. Otherwise null is
    // returned and the script getter pushes nil.
    if (!textMessageReceivedHandler && IsAttached())
        textMessageReceivedHandler = Event::Create(GetEnvironment(), nullptr, kTextMessageReceivedHandlerName, nullptr);
    return textMessageReceivedHandler;
}

void ServerChat::SetSlowModeEnabled(lua_State* L, bool enabled)
{
    // Setting the current value sends nothing. A change sends both slow-mode settings to every
    // client.
    if (enabled == slowModeEnabled)
        return;
    slowModeEnabled = enabled;
    CheckServerSide(L).SendToAll(GameMessage(BuildChatState(slowModeEnabled, slowModeTimeout)));
}

void ServerChat::SetSlowModeTimeout(lua_State* L, float seconds)
{
    // The comparison is exact on the float value.
    if (seconds == slowModeTimeout)
        return;
    slowModeTimeout = seconds;
    CheckServerSide(L).SendToAll(GameMessage(BuildChatState(slowModeEnabled, slowModeTimeout)));
}

void ServerChat::SendProximityChat(lua_State* L, const ChannelInfo& channel)
{
    SendChannelNews(L, channel.GetChannelId(), [&] { return BuildProximityChatChanged(channel); });
}

// A state whose active channel is a whisper channel is news of that channel: its pair
// alone hears it.
void ServerChat::SendVoiceState(lua_State* L, uint32_t playerId, const ChatPlayerState& state, bool toEveryone)
{
    // With toEveryone false, only the player's own client hears the state, whatever its active
    // channel.
    if (toEveryone)
        SendChannelNews(L, state.activeChannelId, [&] { return BuildVoiceState(playerId, state); });
    else
        CheckServerSide(L).SendToPlayer(GameMessage(BuildVoiceState(playerId, state)), playerId);
}

// What clients send

void ServerChat::HandleTextMessage(lua_State* L, const Wire::ChatText* message, uint32_t senderId)
{
    // Nothing to deliver without a text.
    if (message == nullptr || message->text() == nullptr)
        return;
    std::string text = ClientText(message->text());
    uint64_t channelId = message->channel_id();
    // Whisper ids take their own path before any channel lookup.
    if (IsWideId(channelId))
    {
        HandleWhisper(L, text, channelId, senderId);
        return;
    }
    std::shared_ptr<ChannelInfo> channel = FindChannel(channelId);
    std::shared_ptr<Player> sender = Game::Of(L).GetPlayer(senderId);
    // The text is dropped for an unknown channel or sender, a sender whose data flag is set, a
    // channel without text, or a sender who is not a member.
    if (!channel || !sender || sender->GetDataFlag() != 0 || !channel->AllowsText() || !channel->HasPlayer(sender))
        return;
    // With a timeout of 5, a last text at 100 and now at 103, 5 > 3 drops the text and leaves the
    // time at 100. At 105, 5 > 5 fails, the text passes and the time becomes 105. A first text
    // (time 0) always passes.
    if (slowModeEnabled)
    {
        ChatPlayerState* state = playerStates.Find(senderId);
        if (state == nullptr)
            return;
        double now = Game::Of(L).Time().time;
        double last = state->lastTextTime;
        if (last != 0 && double(slowModeTimeout) > now - last)
            return;
        state->lastTextTime = now;
    }
    // Handlers only hear the text: they can neither stop nor change it.
    if (std::shared_ptr<Event> handler = textMessageReceivedHandler)
    {
        // The handler receives three arguments: the channel, the sender and the text.
        lua_checkstack(L, 3);
        channel->Push(L, false);
        sender->Push(L, false);
        lua_pushlstring(L, text.data(), text.size());
        handler->Invoke(L, 3, -1);
    }
    ServerSide& side = CheckServerSide(L);
    // Members and spectators both receive the text. A message is built only when there is at least
    // one recipient.
    std::vector<uint32_t> recipients = channel->GetPlayerIds();
    const std::vector<uint32_t>& spectators = side.GetSpectatorIds();
    recipients.insert(recipients.end(), spectators.begin(), spectators.end());
    if (!recipients.empty())
        side.SendToPlayers(GameMessage(BuildChatMessage(text, senderId, channelId)), recipients);
}

// A whisper goes to the two players its id names, and only from one of them: a client
// cannot write into, or open, the whisper channel of another pair. A pair has one id,
// so one channel: the same two players written the other way round name nobody.
void ServerChat::HandleWhisper(lua_State* L, const std::string& text, uint64_t pairedId, uint32_t senderId)
{
    if (!IsOrderedPairedId(pairedId))
        return;
    PlayerPair pair = SplitPairedId(pairedId);
    if (senderId != pair.larger && senderId != pair.smaller)
        return;
    // For a self-whisper both halves match, and otherId equals senderId.
    uint32_t otherId = senderId == pair.larger ? pair.smaller : pair.larger;
    Game& game = Game::Of(L);
    std::shared_ptr<Player> sender = game.GetPlayer(senderId);
    std::shared_ptr<Player> other = game.GetPlayer(otherId);
    if (!sender || !other)
        return;
    // The channel is created on the first whisper, named with the first sender before the other,
    // with text on, voice off and priority 0. No ChannelCreated or PlayerAdded is sent for it.
    if (whispers.Find(pairedId) == nullptr)
    {
        std::string name = std::string(kWhisperChannelPrefix) + sender->GetUserName() + kWhisperChannelJoin +
                           other->GetUserName();
        auto channel = std::make_shared<ChannelInfo>(GetEnvironment(), pairedId, std::move(name), true, false, 0);
        channel->AddPlayer(L, sender);
        channel->AddPlayer(L, other);
        whispers.Insert(pairedId, channel);
        // Members are noted from the channel's own list, so only players it actually holds are
        // noted.
        for (uint32_t playerId : channel->GetPlayerIds())
            NoteWhisperMember(playerId, pairedId);
    }
    // Whispering to oneself reaches one's own client once.
    std::vector<uint32_t> recipients{senderId};
    if (otherId != senderId)
        recipients.push_back(otherId);
    CheckServerSide(L).SendToPlayers(GameMessage(BuildChatMessage(text, senderId, pairedId)), recipients);
}

void ServerChat::HandleVoiceStateReport(lua_State* L, const Wire::SetChatVoiceState* report, uint32_t senderId)
{
    if (report == nullptr)
        return;
    ChatPlayerState* state = playerStates.Find(senderId);
    std::shared_ptr<Player> sender = Game::Of(L).GetPlayer(senderId);
    if (state == nullptr || !sender)
        return;
    bool changed = false;
    // The voice flag changes only while the player can speak. The second flag changes regardless.
    if (report->voice_flag() != state->voiceFlag && state->canSpeak)
    {
        state->voiceFlag = report->voice_flag();
        changed = true;
    }
    if (report->second_flag() != state->secondFlag)
    {
        state->secondFlag = report->second_flag();
        changed = true;
    }
    uint64_t requested = report->channel_id();
    if (requested != state->activeChannelId)
    {
        // A switch is accepted only to a voice channel the sender belongs to. A whisper channel
        // made in HandleWhisper has voice off and is refused.
        std::shared_ptr<ChannelInfo> channel = FindChannel(requested);
        if (channel && channel->HasPlayer(sender) && channel->AllowsVoice())
        {
            state->activeChannelId = requested;
            state->canSpeak = channel->IsSpeaker(sender);
            changed = true;
        }
    }
    // A report that changes nothing is answered to its sender alone.
    SendVoiceState(L, senderId, *state, changed);
}

void ServerChat::HandleSetChannelSpeaker(lua_State* L, const Wire::SetChatSpeaker* request, uint32_t senderId)
{
    if (request == nullptr)
        return;
    Game& game = Game::Of(L);
    std::shared_ptr<Player> sender = game.GetPlayer(senderId);
    if (!sender || !sender->HasRolePermission(kChannelSpeakerPermission))
        return;
    std::shared_ptr<Player> target = game.GetPlayer(request->player_id());
    ChatPlayerState* state = target ? playerStates.Find(target->GetId()) : nullptr;
    std::shared_ptr<ChannelInfo> channel = FindChannel(request->channel_id());
    if (state == nullptr || !channel)
        return;
    // The old right is read before the override is stored. With a player who is already a speaker
    // and a request of true, nothing is sent, but the override is still recorded.
    bool before = channel->IsSpeaker(target);
    bool value = request->can_speak();
    channel->SetSpeakerOverride(target, value);
    // Only the active channel's change reaches the state and the clients. The override on any
    // other channel waits until that channel becomes active.
    if (state->activeChannelId == channel->GetChannelId() && before != value)
    {
        state->canSpeak = value;
        SendVoiceState(L, target->GetId(), *state, true);
    }
}

void ServerChat::HandlePlayerLeft(lua_State* L, const std::shared_ptr<Player>& player)
{
    // Remembering the leaver makes AddPlayerToChannel ignore this player while the leave is
    // processed.
    leaver = player;
    uint32_t playerId = player->GetId();
    // The player leaves each named channel without any PlayerRemoved news.
    for (const auto& [id, channel] : channels)
        channel->RemovePlayer(player);
    // The whisper ids are copied and the player's entry erased before any channel is destroyed.
    std::vector<uint64_t> own;
    if (auto found = whispersOfPlayer.find(playerId); found != whispersOfPlayer.end())
    {
        own.reserve(found->second.Size());
        for (const auto& [id, listed] : found->second)
            own.push_back(id);
        whispersOfPlayer.erase(found);
    }
    for (uint64_t id : own)
    {
        if (std::shared_ptr<ChannelInfo> channel = FindChannel(id))
            channel->RemovePlayer(player);
    }
    for (uint64_t id : own)
        DestroyChannel(L, id);
    // The state is erased last. The leaver is no longer a member of any channel, so DestroyChannel
    // never refreshes it.
    playerStates.Erase(playerId);
}

void ServerChat::SendState(flatbuffers::FlatBufferBuilder& builder,
                           std::vector<flatbuffers::Offset<Wire::MessageBytes>>& messages, uint32_t joinerId) const
{
    // Whisper channels are their two players' own; a joiner is never one of them.
    for (const auto& [id, channel] : channels)
        messages.push_back(CreateMessageBytes(builder, BuildChannelCreated(*channel, ChannelForm::Snapshot)));
    // Every voice state follows the channel snapshots, each passed through AsSeenBy so whisper
    // channels stay hidden from the joiner.
    for (const auto& [playerId, state] : playerStates)
        messages.push_back(CreateMessageBytes(builder, BuildVoiceState(playerId, AsSeenBy(state, joinerId))));
    // The slow-mode state is appended last.
    messages.push_back(CreateMessageBytes(builder, BuildChatState(slowModeEnabled, slowModeTimeout)));
}

std::shared_ptr<ServerChat> CheckChat(lua_State* L, int index)
{
    return CheckObjectOf<ServerChat>(L, index);
}

// The script type Chat

namespace {

ServerChat& CheckSelf(lua_State* L)
{
    // The chat itself is always argument 1.
    return *CheckChat(L, 1);
}

int GetAllChannels(lua_State* L)
{
    std::vector<std::shared_ptr<ChannelInfo>> list = CheckSelf(L).GetChannels();
    lua_checkstack(L, 2);
    // The array part is sized to the list, and entries go in at 1-based indices.
    lua_createtable(L, int(list.size()), 0);
    int n = 0;
    for (const std::shared_ptr<ChannelInfo>& channel : list)
    {
        channel->Push(L, false);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int GetSlowModeEnabled(lua_State* L)
{
    lua_pushboolean(L, CheckSelf(L).IsSlowModeEnabled());
    return 1;
}

int SetSlowModeEnabled(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    // Only a real boolean is accepted; nil or a number raises a script error.
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    chat.SetSlowModeEnabled(L, lua_toboolean(L, 2) != 0);
    return 0;
}

int GetSlowModeTimeout(lua_State* L)
{
    lua_pushnumber(L, double(CheckSelf(L).GetSlowModeTimeout()));
    return 1;
}

int SetSlowModeTimeout(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    // The number is narrowed to float before the setter compares it with the current value.
    chat.SetSlowModeTimeout(L, float(luaL_checknumber(L, 2)));
    return 0;
}

int GetTextMessageReceivedHandler(lua_State* L)
{
    PushObjectOrNil(L, CheckSelf(L).GetTextMessageReceivedHandler());
    return 1;
}

int CreateChannel(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    size_t length = 0;
    // Reading the length keeps a name with embedded NUL bytes whole.
    const char* name = luaL_checklstring(L, 2, &length);
    bool allowsText = luaL_checkboolean(L, 3) != 0;
    bool allowsVoice = luaL_checkboolean(L, 4) != 0;
    // The priority is optional and defaults to 0.
    int32_t priority = Lua::OptInt32(L, 5, 0);
    uint64_t id = chat.CreateChannel(L, std::string(name, length), allowsText, allowsVoice, priority);
    // For an existing name, the old channel is pushed with its original settings.
    PushObjectOrNil(L, chat.FindChannel(id));
    return 1;
}

int DestroyChannel(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    chat.DestroyChannel(L, CheckChannelInfo(L, 2)->GetChannelId());
    return 0;
}

int GetChannel(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    size_t length = 0;
    const char* name = luaL_checklstring(L, 2, &length);
    // The name is hashed, so only named channels can be found this way.
    PushObjectOrNil(L, chat.FindChannel(NamedChannelId(std::string(name, length))));
    return 1;
}

int AddPlayerToChannel(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 2);
    chat.AddPlayerToChannel(L, channel->GetChannelId(), CheckPlayer(L, 3));
    return 0;
}

int RemovePlayerFromChannel(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 2);
    chat.RemovePlayerFromChannel(L, channel->GetChannelId(), CheckPlayer(L, 3));
    return 0;
}

int ReapplyFilters(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    chat.ReapplyFilters(L, CheckPlayer(L, 2));
    return 0;
}

int SetActiveChannel(lua_State* L)
{
    ServerChat& chat = CheckSelf(L);
    std::shared_ptr<ChannelInfo> channel = CheckChannelInfo(L, 2);
    chat.SetActiveChannel(L, channel, CheckPlayer(L, 3));
    return 0;
}

// Each table ends with a null entry.
const TypeMember chatMethods[] = {
    {"CreateChannel", CreateChannel},
    {"DestroyChannel", DestroyChannel},
    {"GetChannel", GetChannel},
    {"AddPlayerToChannel", AddPlayerToChannel},
    {"RemovePlayerFromChannel", RemovePlayerFromChannel},
    {"ReapplyFilters", ReapplyFilters},
    {"SetActiveChannel", SetActiveChannel},
    {nullptr, nullptr},
};

const TypeMember chatGetters[] = {
    {"allChannels", GetAllChannels},
    {"slowModeEnabled", GetSlowModeEnabled},
    {"slowModeTimeout", GetSlowModeTimeout},
    {"TextMessageReceivedHandler", GetTextMessageReceivedHandler},
    {nullptr, nullptr},
};

const TypeMember chatSetters[] = {
    {"slowModeEnabled", SetSlowModeEnabled},
    {"slowModeTimeout", SetSlowModeTimeout},
    {nullptr, nullptr},
};

} // namespace

void ServerChat::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // The Chat type is registered with Object as its base.
    descriptor.baseCode = Object::typeName.code;
    descriptor.methods = chatMethods;
    descriptor.getters = chatGetters;
    descriptor.setters = chatSetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

// The Player's own check, with the binding's texts, then the side.
int GetPlayerActiveChannel(lua_State* L)
{
    // Nil or an untyped value raises the expected-Player error. Another type raises an error that
    // names that type.
    std::shared_ptr<Object> object = GetObjectArg(L, 1);
    if (!object || object->GetType() == nullptr)
        luaL_error(L, Lua::kExpectedGotNil, Player::typeName.name.c_str());
    std::shared_ptr<Player> player = ObjectAs<Player>(object);
    if (!player)
        luaL_error(L, Lua::kExpectedGot, Player::typeName.name.c_str(), object->GetType()->name.c_str());
    // Of raises the not-supported error when this game has no chat.
    PushObjectOrNil(L, ServerChat::Of(L).GetActiveChannel(*player));
    return 1;
}

} // namespace Quorvale::Server
