// LostTraffic: reading what a message addresses behind the verifiers, asking the receiver
// whether an object holds it, and the lines that tell of what reached nothing.
#include "tools/qvhost/LostTraffic.h"

#include "tools/qvhost/LogLines.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Quorvale::Tools {
namespace {

// A welcome holds scene states, which hold the scenes' values; nothing nests deeper.
constexpr int kNestedLevels = 2;
constexpr int32_t kNameBufferSize = 256;
// The longest name asked for: a buffer it fills leaves the name cut there.
constexpr int32_t kLongestName = 1 << 16;

// The side's name for the object of networkId (an event, a remote function or a value);
// empty when it holds none.
std::string NameOf(QvGame* game, uint32_t networkId)
{
    std::vector<char> buffer(kNameBufferSize);
    for (;;)
    {
        if (!qv_Game_GetNetworkObjectName(game, networkId, buffer.data(), int32_t(buffer.size())))
            return {};
        size_t length = strnlen(buffer.data(), buffer.size());
        // The copy is unterminated when the name fills the buffer, so a longer one may lie behind.
        if (length < buffer.size() || buffer.size() >= size_t(kLongestName))
            return std::string(buffer.data(), length);
        buffer.assign(buffer.size() * 2, '\0');
    }
}

bool Holds(QvGame* game, uint32_t networkId)
{
    return qv_Game_GetNetworkObjectName(game, networkId, nullptr, 0);
}

std::string SideName(uint32_t side)
{
    return side == kServerSide ? "the server" : "client " + std::to_string(side);
}

std::string HostPrefix(uint32_t side)
{
    return side == kServerSide ? "[server host] " : "[client " + std::to_string(side) + " host] ";
}

} // namespace

void LostTraffic::Gather(const Wire::GameMessage& message, int depth, std::vector<Addressed>& out)
{
    const flatbuffers::Vector<flatbuffers::Offset<Wire::MessageBytes>>* nested = nullptr;
    if (const auto* fired = message.message_as_EventFired())
        out.push_back({Kind::EventFiring, fired->network_id()});
    else if (const auto* firedOnServer = message.message_as_ServerEventFired())
        out.push_back({Kind::EventFiring, firedOnServer->network_id()});
    else if (const auto* invoke = message.message_as_RemoteInvoke())
        out.push_back({Kind::RemoteCall, invoke->network_id()});
    else if (const auto* update = message.message_as_ValueChanged())
        out.push_back({Kind::ValueChange, update->network_id()});
    else if (const auto* welcome = message.message_as_Welcome())
        nested = welcome->messages();
    else if (const auto* state = message.message_as_SceneState())
        nested = state->messages();
    if (nested == nullptr || depth == 0)
        return;
    for (const Wire::MessageBytes* entry : *nested)
    {
        Bytes bytes = NestedBytes(entry);
        if (const Wire::GameMessage* inner = ReadGameMessage(bytes))
            Gather(*inner, depth - 1, out);
    }
}

void LostTraffic::Carry(QvGame* sender, uint32_t from, uint32_t to, const Wire::GameMessage& message)
{
    std::vector<Addressed> addressed;
    Gather(message, kNestedLevels, addressed);
    for (const Addressed& entry : addressed)
    {
        // Id 0 is no object's: no side sends to it.
        if (entry.networkId != 0)
            waiting[to].push_back({{from, to, entry.kind, entry.networkId}, NameOf(sender, entry.networkId)});
    }
}

void LostTraffic::BeforeUpdate(QvGame* receiver, uint32_t side)
{
    auto found = waiting.find(side);
    if (found == waiting.end() || receiver == nullptr)
        return;
    for (Carried& carried : found->second)
        carried.heldBefore = Holds(receiver, carried.stream.networkId);
}

void LostTraffic::AfterUpdate(QvGame* receiver, uint32_t side)
{
    auto found = waiting.find(side);
    if (found == waiting.end())
        return;
    std::vector<Carried> handled = std::move(found->second);
    waiting.erase(found);
    // A side that could not be made handles nothing; its failure is reported already.
    if (receiver == nullptr)
        return;
    for (const Carried& carried : handled)
    {
        if (carried.heldBefore || Holds(receiver, carried.stream.networkId))
            continue;
        auto [stream, first] = lost.try_emplace(carried.stream, Lost{carried.name, 0});
        ++stream->second.count;
        if (!first)
            continue;
        started.push_back(carried.stream);
        std::string text = Describe(carried.stream, carried.name, 0);
        PrintRecord(HostPrefix(carried.stream.from), "warning: ", text.c_str(), nullptr);
    }
}

void LostTraffic::Forget(uint32_t side)
{
    waiting.erase(side);
}

void LostTraffic::PrintSummary() const
{
    for (const Stream& stream : started)
    {
        const Lost& counted = lost.at(stream);
        std::string text = Describe(stream, counted.name, counted.count);
        PrintRecord(HostPrefix(stream.from), "warning: ", text.c_str(), nullptr);
    }
}

// "firings of event "Ping" (network id 131) reach no object on the server: ..." as a
// stream starts; with its count, "29 firings ... reached ...", in the summary.
std::string LostTraffic::Describe(const Stream& stream, const std::string& name, int count)
{
    const char* what = "";
    switch (stream.kind)
    {
    case Kind::EventFiring:
        what = count == 1 ? "firing of event" : "firings of event";
        break;
    case Kind::RemoteCall:
        what = count == 1 ? "call of remote function" : "calls of remote function";
        break;
    case Kind::ValueChange:
        what = count == 1 ? "change of value" : "changes of value";
        break;
    }
    std::string text = count > 0 ? std::to_string(count) + " " + what : what;
    if (!name.empty())
        text += " \"" + name + "\"";
    text += " (network id " + std::to_string(stream.networkId) + ")";
    text += count > 0 ? " reached" : " reach";
    text += " no object on " + SideName(stream.to) + ": no script holds it there";
    return text;
}

} // namespace Quorvale::Tools
