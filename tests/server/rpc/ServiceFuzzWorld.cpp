// ServiceFuzzWorld: the script that sends the requests, the clock the time-out reads, and
// the framing of the target's input.
#include "tests/server/rpc/ServiceFuzzWorld.h"

#include "server/rpc/RequestManager.h"

#include <algorithm>

namespace Quorvale::Test {
namespace {

using Server::RPC::RequestManager;

// Every callback reads what it is given, the fields of every result object included, so
// that a hostile answer reaches the script.
const char* const kScript = R"(
    local fields = {'user', 'bannedBy', 'message', 'createdAt', 'status', 'ranksAdvanced', 'luckyTokens',
                    'energyAmount', 'energyMax', 'eventInventory', 'gold', 'earnedGold', 'id', 'name', 'rank',
                    'score', 'amount', 'reservations', 'price', 'description'}
    local function read(object)
        for _, name in fields do pcall(function() hub.field = object[name] end) end
    end
    local function look(...)
        local values = table.pack(...)
        for i = 1, values.n do
            if type(values[i]) == 'table' then
                for key, value in values[i] do
                    hub.last = {key, value}
                    if type(value) == 'userdata' then read(value) end
                end
            elseif type(values[i]) == 'userdata' then
                read(values[i])
            end
        end
    end
    server.OnWorldEvent(look)
    Storage.GetValue('k', look)
    Storage.GetPlayerValue(game.players[1], 'k', look)
    Storage.SetValue('k', {1, 'a', t = {true}}, look)
    Storage.IncrementValue('n', 2, look)
    Storage.DeletePlayerValue(game.players[1], 'k', look)
    Storage.SearchValue('k', 10, nil, look)
    Storage.UpdateValue('u', function(v) look(v) return {count = (type(v) == 'table' and v.count or 0) + 1} end, look)
    server.SendWorldEvent('e', {1, 2, x = 'y'}, look, {'w1', 2})
    Inventory.GetPlayerItems(game.players[1], 10, nil, look)
    Leaderboard.GetEntry('b', 'e', look)
    Leaderboard.GetEntries('b', 1, 10, look)
    Moderation.GetBannedUsers(10, nil, look)
    Payments.GetProducts(10, nil, look)
    Wallet.GetWallet(look)
    InternalTickets.GetStatusForPlayer(game.players[1], look)
    HTTPClient.Request(HTTPRequest.new('https://example.invalid/echo', HTTPMethod.POST):SetBody('[1]'), look)
)";

// Reset to zero by each constructor, so every world sends its first requests at tick 0, and only
// ExpireAll moves it afterwards.
int64_t fuzzTicks = 0;
int64_t FuzzClock()
{
    return fuzzTicks;
}

const Bytes& Bundle()
{
    // The archived world is built once per process and shared by every ServiceFuzzWorld through
    // this function-local static.
    static const Bytes bundle = ArchiveWorld();
    return bundle;
}

} // namespace

ServiceFuzzWorld::ServiceFuzzWorld()
    : host(Bundle(), QvGameServerCallbacks{nullptr, nullptr, nullptr})
{
    // Installed before the join and the script, so every first request is timed by fuzzTicks.
    RequestManager::SetClock(FuzzClock);
    fuzzTicks = 0;
    JoinOptions user;
    user.userId = "u1";
    host.Push(PlayerJoined(1, user));
    host.Update();
    // Drops what the join and the first update queued, so firstRequests holds only what the script
    // sent.
    host.Pop();
    // The result is not checked; whatever the script queued before it stopped is taken as the
    // first requests.
    host.Run(kScript);
    firstRequests = host.Pop();
}

ServiceFuzzWorld::~ServiceFuzzWorld()
{
    RequestManager::SetClock(nullptr);
}

std::vector<Bytes> ServiceFuzzWorld::Deliver(const Bytes& envelope)
{
    host.Push(envelope);
    host.Update();
    return host.Pop();
}

void ServiceFuzzWorld::ExpireAll()
{
    // One second past the time-out, so each request's age is strictly over the limit: with a
    // time-out of T seconds, the clock moves to (T + 1) seconds' worth of ticks.
    fuzzTicks += (RequestManager::RequestTimeoutSeconds + 1) * RequestManager::kTicksPerSecond;
    for (uint64_t i = 0; i < RequestManager::TimeoutSweepInterval; ++i)
        host.Update();
    // The failures that expiry produced are popped and discarded.
    host.Pop();
}

// Each frame is a two-byte little-endian length followed by its bytes. A length that runs past the
// end is cut to what remains, and a lone trailing byte is ignored. For example, 03 00 AA BB gives
// one frame, AA BB, and empty input gives no frames.
std::vector<Bytes> SplitFrames(const uint8_t* data, size_t size)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    while (size - at >= 2)
    {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min(length, size - at);
        frames.emplace_back(data + at, data + at + length);
        at += length;
    }
    return frames;
}

Bytes JoinFrames(const std::vector<Bytes>& frames)
{
    Bytes joined;
    for (const Bytes& frame : frames)
    {
        // A frame longer than 0xFFFF keeps only its first 65535 bytes, so splitting the joined
        // bytes gives the frames back only when each one fits; a 300-byte frame is written as 2C
        // 01.
        size_t length = std::min<size_t>(frame.size(), 0xFFFF);
        joined.push_back(uint8_t(length & 0xFF));
        joined.push_back(uint8_t(length >> 8));
        joined.insert(joined.end(), frame.begin(), frame.begin() + std::ptrdiff_t(length));
    }
    return joined;
}

} // namespace Quorvale::Test
