// The storage service driven from world scripts against the stand-in back end: what each
// request carries, field by field, what the callbacks receive, the shared reads, stored
// text read only as literals, the argument errors, the error codes of each answer,
// hostile answers and the time-out.
#include "server/rpc/RequestManager.h"
#include "server/rpc/Storage.h"
#include "tests/server/rpc/ServiceWorld.h"
#include "tests/support/HostThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quorvale::Test {
namespace {

namespace Persistence = Wire::rpc::persistence;
using Server::RPC::RequestManager;
using Server::RPC::StorageError;
using Tools::BackEnd::Reply;

// Hostile answers spell their expected errors as numbers: 14 is Timeout, 4 InvalidValue.
static_assert(int(StorageError::Timeout) == 14 && int(StorageError::InvalidValue) == 4);

TEST(Storage, ValuesGoThroughTheBackEndAndComeBack)
{
    ServiceWorld world;
    ASSERT_TRUE(world.Run(R"(
        hub.errors = {}
        Storage.SetValue('pack', {gold = 3, tags = {'a', 'b'}}, function(e) table.insert(hub.errors, e) end)
        Storage.SetValue('nothing', nil)
        Storage.IncrementValue('score', -3, function(e) table.insert(hub.errors, e) end)
        Storage.IncrementValue('score', 0)
    )"));
    ASSERT_EQ(world.RequestCount(), 4u);
    const auto* set = world.RequestAs<Persistence::SetValueRequest>(0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->key()->str(), "pack");
    EXPECT_FALSE(HasField(set, Persistence::SetValueRequest::VT_VERSION));
    ASSERT_NE(set->attributes(), nullptr); // written even when empty
    EXPECT_EQ(set->attributes()->size(), 0u);
    EXPECT_EQ(world.RequestAs<Persistence::SetValueRequest>(1)->value()->str(), "nil");
    const auto* increment = world.RequestAs<Persistence::IncrementValueRequest>(2);
    ASSERT_NE(increment, nullptr);
    EXPECT_EQ(increment->amount(), -3);
    EXPECT_NE(increment->attributes(), nullptr);
    EXPECT_FALSE(HasField(world.RequestAs<Persistence::IncrementValueRequest>(3),
                          Persistence::IncrementValueRequest::VT_AMOUNT));

    world.Step();
    EXPECT_TRUE(world.Holds("#hub.errors == 2 and hub.errors[1] == 0 and hub.errors[2] == 0"));
    ASSERT_TRUE(world.Run(R"(
        Storage.GetValue('pack', function(v, e) hub.pack, hub.packError = v, e end)
        Storage.GetValue('score', function(v, e) hub.score = v end)
        Storage.DeleteValue('pack', function(e) hub.deleted = e end)
    )"));
    EXPECT_EQ(world.RequestAs<Persistence::GetValueRequest>(4)->key()->str(), "pack");
    EXPECT_EQ(world.RequestAs<Persistence::DeleteValueRequest>(6)->key()->str(), "pack");
    world.Step();
    EXPECT_TRUE(world.Holds("hub.packError == 0 and hub.pack.gold == 3 and hub.pack.tags[2] == 'b'"));
    EXPECT_TRUE(world.Holds("hub.score == -3 and hub.deleted == 0"));
    ASSERT_TRUE(world.Run("Storage.GetValue('pack', function(v, e) hub.gone = v == nil and e == 0 end)"));
    world.Step();
    EXPECT_TRUE(world.Holds("hub.gone"));
}

TEST(Storage, ReadsOfOneKeyInFlightShareOneRequest)
{
    ServiceWorld world;
    world.Store().Write("u1/coins", "{n = 7}");
    ASSERT_TRUE(world.Run(R"(
        hub.calls = {}
        local function note(tag)
            return function(v, e) table.insert(hub.calls, {tag = tag, v = v, e = e}) end
        end
        Storage.GetValue('u1/coins', note('first'))
        Storage.GetPlayerValue(game.players[1], 'coins', note('player'))
        Storage.GetValue('u1/coins', function(v, e)
            note('third')(v, e)
            Storage.GetValue('u1/coins', note('again'))
        end)
    )"));
    ASSERT_EQ(world.RequestCount(), 1u);
    EXPECT_EQ(world.RequestAs<Persistence::GetValueRequest>(0)->key()->str(), "u1/coins");

    world.Step();
    EXPECT_TRUE(world.Holds(R"(#hub.calls == 3 and hub.calls[1].tag == 'first' and hub.calls[2].tag == 'player'
        and hub.calls[3].tag == 'third' and hub.calls[1].v == hub.calls[3].v and hub.calls[2].v.n == 7
        and hub.calls[3].e == 0)"));
    // The read from inside a callback was a request of its own.
    ASSERT_EQ(world.RequestCount(), 2u);
    world.Step();
    EXPECT_TRUE(world.Holds("#hub.calls == 4 and hub.calls[4].tag == 'again' and hub.calls[4].v.n == 7"));
}

// A read joins the read of its key in flight only while no write of the key was sent after
// that one: otherwise it could answer with what the write replaced. Each case prints what
// its reads get, in call order; between the steps of a case the back end answers.
TEST(Storage, AReadAfterAWriteOfItsKeyIsARequestOfItsOwn)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> steps;
        std::vector<std::string> printed;
        size_t reads; // GetValue requests sent, an update's own read included
    };
    const Case cases[] = {
        {"a delete",
         {"S.SetValue('k', 1) S.GetValue('k', show('first')) S.DeleteValue('k')"
          " S.GetValue('k', show('second')) S.GetValue('k', show('third'))"},
         {"first 1 0", "second nil 0", "third nil 0"},
         2},
        {"a set",
         {"S.SetValue('j', 'old') S.GetValue('j', show('first')) S.SetValue('j', 'new')"
          " S.GetValue('j', show('second'))"},
         {"first old 0", "second new 0"},
         2},
        {"an increment",
         {"S.SetValue('n', 1) S.GetValue('n', show('first')) S.IncrementValue('n', 2) S.GetValue('n', show('second'))"},
         {"first 1 0", "second 3 0"},
         2},
        {"a player's key",
         {"S.SetPlayerValue(game.players[1], 'coins', 5) S.GetValue('u1/coins', show('first'))"
          " S.DeletePlayerValue(game.players[1], 'coins') S.GetPlayerValue(game.players[1], 'coins', show('second'))"},
         {"first 5 0", "second nil 0"},
         2},
        // The modifier's read goes out before the update's write, the second read after it
        // while the first is still in flight.
        {"an update's write",
         {"S.SetValue('u', 1) S.UpdateValue('u', function(v) S.GetValue('u', show('first')) return v + 1 end)",
          "S.GetValue('u', show('second'))"},
         {"first 1 0", "second 2 0"},
         3},
        // Writes of other keys leave the sharing as it was.
        {"writes of other keys",
         {"S.SetValue('k', 1) S.GetValue('k', show('first')) S.SetValue('k2', 2) S.DeleteValue('u1/k')"
          " S.GetValue('k', show('second'))"},
         {"first 1 0", "second 1 0"},
         1},
    };
    for (const Case& c : cases)
    {
        ServiceWorld world;
        ASSERT_TRUE(world.Run(R"(
            S = Storage
            function show(tag)
                return function(v, e) print(tag .. ' ' .. tostring(v) .. ' ' .. tostring(e)) end
            end
        )"));
        size_t logged = ServerLog().size();
        for (const char* step : c.steps)
        {
            ASSERT_TRUE(world.Run(step)) << c.name << ": " << ServiceWorld::LastLog();
            world.Step();
        }
        world.Settle();
        std::vector<std::string> printed(ServerLog().begin() + std::ptrdiff_t(logged), ServerLog().end());
        EXPECT_EQ(printed, c.printed) << c.name;
        size_t reads = 0;
        for (size_t i = 0; i < world.RequestCount(); ++i)
            reads += world.RequestAs<Persistence::GetValueRequest>(i) != nullptr ? 1 : 0;
        EXPECT_EQ(reads, c.reads) << c.name;
    }
}

TEST(Storage, StoredTextIsReadOnlyAsALiteral)
{
    ServiceWorld world;
    world.Store().Write("plain", "'text'");
    world.Store().Write("runs", "(function() hub.ran = true return 1 end)()");
    world.Store().Write("call", "print('x')");
    world.Store().Write("empty", "");
    ASSERT_TRUE(world.Run(R"(
        hub.got = {}
        for _, key in {'plain', 'runs', 'call', 'empty'} do
            Storage.GetValue(key, function(v, e) hub.got[key] = {v = v, e = e} end)
        end
        Storage.SearchValue('', 10, nil, function() end)
    )"));
    world.Step();
    EXPECT_TRUE(world.Holds("hub.got.plain.v == 'text' and hub.got.plain.e == 0"));
    for (const char* key : {"runs", "call", "empty"})
        EXPECT_TRUE(world.Holds(std::string("hub.got.") + key + ".v == nil and hub.got." + key + ".e == " +
                                std::to_string(int(StorageError::InvalidValue))))
            << key;
    EXPECT_TRUE(world.Holds("hub.ran == nil"));

    // A search leaves out what does not read, and numbers the rest without gaps.
    world.Store().entries.clear();
    world.Store().Write("k1", "1");
    world.Store().Write("k2", "os.exit()");
    world.Store().Write("k3", "{3}");
    ASSERT_TRUE(world.Run("Storage.SearchValue('k', 10, nil, function(r, c, e) hub.r, hub.c, hub.e = r, c, e end)"));
    world.Step();
    EXPECT_TRUE(world.Holds("#hub.r == 2 and hub.r[1].k1 == 1 and hub.r[2].k3[1] == 3 and hub.c == nil and hub.e == 0"));
}

// Stored text that nests deep where no literal can (functions, blocks in a function, a
// chain of generic function types past the stack's room) is refused without a crash when
// the answer is read on the smallest thread a host may call from; a text holding reserved
// words only in a string, and a key that begins with one, read.
TEST(Storage, DeepTextIsRefusedOnTheSmallestThread)
{
    auto repeated = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    ServiceWorld world;
    world.Store().Write("functions", repeated("function() x=1 return ", 400) + "1" + repeated(" ; end", 400));
    world.Store().Write("blocks", "function() " + repeated("do x=1 ", 990) + repeated("end; ", 990) + "end");
    world.Store().Write("types", "(1 :: " + repeated("<U...>() -> ", 200) + "number)");
    world.Store().Write("words", "{endTime = 'function do end'}");
    ASSERT_TRUE(world.Run(R"(
        hub.got = {}
        for _, key in {'functions', 'blocks', 'types', 'words'} do
            Storage.GetValue(key, function(v, e) hub.got[key] = {v = v, e = e} end)
        end
    )"));
    HostThread smallest(256 * 1024);
    smallest.Run([&] { world.Step(); });
    for (const char* key : {"functions", "blocks", "types"})
        EXPECT_TRUE(world.Holds(std::string("hub.got.") + key + ".v == nil and hub.got." + key + ".e == " +
                                std::to_string(int(StorageError::InvalidValue))))
            << key;
    EXPECT_TRUE(world.Holds("hub.got.words.v.endTime == 'function do end' and hub.got.words.e == 0"));
}

// A stored value whose text nests deeper than the smallest thread can parse (a chain of
// generic function types, which Luau's parser recurses into before the reader knows the
// text is no literal): on that thread every reader is answered (nil, InvalidValue), the
// refusal is logged, and an update of the key ends with InvalidValue and lets the key's
// next update run.
TEST(Storage, AValueTooDeepForTheStackIsInvalidForEveryReaderAndHoldsNoKey)
{
    const std::string invalid = std::to_string(int(StorageError::InvalidValue));
    ServiceWorld world;
    std::string chain = "(1 :: ";
    for (int i = 0; i < 200; ++i)
        chain += "<U...>() -> ";
    world.Store().Write("deep", chain + "number)");
    ServerLog().clear();
    ASSERT_TRUE(world.Run(R"(
        hub.got = {}
        for i = 1, 2 do
            Storage.GetValue('deep', function(v, e) hub.got[i] = {v = v, e = e} end)
        end
        Storage.UpdateValue('deep', function(v) hub.modified = true return 1 end, function(e) hub.updated = e end)
        Storage.UpdateValue('deep', function(v) return 5 end, function(e) hub.replaced = e end)
    )"));
    HostThread smallest(256 * 1024);
    smallest.Run([&] { world.Step(4); });
    EXPECT_TRUE(world.Holds("hub.got[1].v == nil and hub.got[1].e == " + invalid));
    EXPECT_TRUE(world.Holds("hub.got[2].v == nil and hub.got[2].e == " + invalid));
    EXPECT_TRUE(world.Holds("hub.updated == " + invalid + " and hub.modified == nil"));
    EXPECT_TRUE(world.Holds("hub.replaced == " + invalid));
    EXPECT_TRUE(LogContains("deep: C stack overflow")) << ServiceWorld::LastLog();

    // The key's queue has moved on: a value set now reads and updates.
    ASSERT_TRUE(world.Run(R"(
        Storage.SetValue('deep', {{1}}, function(e) hub.set = e end)
        Storage.UpdateValue('deep', function(v) hub.depth = #v and v[1][1] return 2 end, function(e) hub.after = e end)
    )"));
    smallest.Run([&] { world.Step(4); });
    EXPECT_TRUE(world.Holds("hub.set == 0 and hub.after == 0 and hub.depth == 1"));
    ASSERT_TRUE(world.Run("Storage.GetValue('deep', function(v, e) hub.read = {v = v, e = e} end)"));
    smallest.Run([&] { world.Step(); });
    EXPECT_TRUE(world.Holds("hub.read.v == 2 and hub.read.e == 0"));
}

// The stand-in back end echoes a stored value in its lines cut as names are cut: a table
// of many entries costs a line, not megabytes, and reads back whole all the same.
TEST(Storage, TheBackEndsLinesCutAStoredValue)
{
    ServiceWorld world;
    std::vector<std::string> lines;
    world.BackEnd().SetLog([&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(world.Run(R"(
        Storage.SetValue('big', table.create(20000, 7))
        Storage.SetValue('text', string.rep('x', 5000))
    )"));
    world.Step();
    ASSERT_TRUE(world.Run(R"(
        Storage.GetValue('big', function(v, e) hub.count, hub.e = #v, e end)
        Storage.IncrementValue('text', 1)
    )"));
    world.Settle();
    EXPECT_TRUE(world.Holds("hub.count == 20000 and hub.e == 0"));
    ASSERT_EQ(lines.size(), 4u);
    const char* begun[] = {"SetValue \"big\" = {[1] = 7,[2] = 7,", "SetValue \"text\" = \"xxx", "GetValue \"big\": {[1] = 7,[2] = 7,",
                            "IncrementValue \"text\" by 1: refused, \"xxx"};
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_NE(lines[i].find(begun[i]), std::string::npos) << lines[i].substr(0, 100);
        EXPECT_LT(lines[i].size(), 400u) << lines[i].substr(0, 100);
        EXPECT_NE(lines[i].find("more bytes)"), std::string::npos) << lines[i];
    }
}

TEST(Storage, SearchPagesFollowTheCursor)
{
    ServiceWorld world;
    for (const char* key : {"u1/a", "u1/b", "u1/c", "u1/d", "u1/e", "u2/a"})
        world.Store().Write(key, "true");
    ASSERT_TRUE(world.Run(R"(
        hub.keys = {}
        local function page(results, cursor, e)
            assert(e == 0)
            for _, item in results do
                for key in item do table.insert(hub.keys, key) end
            end
            if cursor then
                Storage.SearchPlayerValue(game.players[1], '', 2, cursor, page)
            else
                hub.done = true
            end
        end
        Storage.SearchValue('u1/', 2, nil, page)
    )"));
    const auto* first = world.RequestAs<Persistence::SearchValueRequest>(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->limit(), 2);
    EXPECT_FALSE(HasField(first, Persistence::SearchValueRequest::VT_CURSOR));
    world.Step(3);
    EXPECT_TRUE(world.Holds("hub.done and table.concat(hub.keys, ',') == 'u1/a,u1/b,u1/c,u1/d,u1/e'"));
    ASSERT_EQ(world.RequestCount(), 3u);
    EXPECT_EQ(world.RequestAs<Persistence::SearchValueRequest>(1)->cursor()->str(), "u1/b");
    EXPECT_EQ(world.RequestAs<Persistence::SearchValueRequest>(1)->key()->str(), "u1/");

    // A number as cursor travels as its text; an empty one not at all; a key ends at a zero.
    ASSERT_TRUE(world.Run("Storage.SearchValue('a\\0b', 65535, 42, function() end)"
                          "Storage.SearchValue('k', 1, '', function() end)"));
    EXPECT_EQ(world.RequestAs<Persistence::SearchValueRequest>(3)->cursor()->str(), "42");
    EXPECT_EQ(world.RequestAs<Persistence::SearchValueRequest>(3)->key()->str(), "a");
    EXPECT_EQ(world.RequestAs<Persistence::SearchValueRequest>(3)->limit(), 65535);
    EXPECT_FALSE(HasField(world.RequestAs<Persistence::SearchValueRequest>(4), Persistence::SearchValueRequest::VT_CURSOR));
}

TEST(Storage, ArgumentErrorsRaiseAndSendNothing)
{
    const RefusedCall cases[] = {
        {"Storage.GetValue('k')", "function expected"},
        {"Storage.GetValue(nil, function() end)", "string expected"},
        {"Storage.GetPlayerValue(nil, 'k', function() end)", "expected 'Player', got nil"},
        {"Storage.GetPlayerValue(server, 'k', function() end)", "expected 'Player', got 'GameServer"},
        {"Storage.SetValue('k')", "value expected"},
        {"Storage.SetPlayerValue(game.players[1], 'k')", "value expected"},
        {"Storage.UpdateValue('k', 5)", "function expected"},
        {"Storage.IncrementValue('k', 2.5)", "whole number expected"},
        {"Storage.IncrementValue('k', 2^63)", "whole number expected"},
        {"Storage.IncrementValue('k', 0/0)", "whole number expected"},
        {"Storage.IncrementValue('k', 'two')", "number expected"},
        {"Storage.SearchValue('k', 0, nil, function() end)", "whole positive number expected"},
        {"Storage.SearchValue('k', 65536, nil, function() end)", "whole positive number expected"},
        {"Storage.SearchValue('k', 1.5, nil, function() end)", "whole positive number expected"},
        {"Storage.SearchValue('k', 5)", "string or nil expected"},
        {"Storage.SearchValue('k', 5, {}, function() end)", "string or nil expected"},
        {"Storage.SearchValue('k', 5, nil)", "function expected"},
    };
    ServiceWorld world;
    ExpectRefusedIn(world, cases);
    EXPECT_EQ(world.RequestCount(), 0u);
}

// The writer cannot store these: the callback hears InvalidValue at once (the writer's
// error, where it raises one, is logged), and nothing is stored.
TEST(Storage, ValuesTheWriterCannotStoreEndWithInvalidValue)
{
    ServiceWorld world;
    const char* values[] = {"function() end", "buffer.create(4)", "server", "(function() local t = {} t.t = t return t end)()"};
    for (const char* value : values)
    {
        // What the writer raises is logged; the script goes on.
        world.Run(std::string("hub.e = nil Storage.SetValue('k', ") + value +
                  ", function(e) hub.e = e end) hub.sync = hub.e");
        EXPECT_TRUE(world.Holds("hub.sync == " + std::to_string(int(StorageError::InvalidValue)))) << value;
        EXPECT_EQ(world.RequestCount(), 0u) << value;
    }
    EXPECT_TRUE(world.Run("Storage.SetPlayerValue(game.players[1], 'k', print)"));
    EXPECT_EQ(world.RequestCount(), 0u);
    EXPECT_TRUE(world.Store().entries.empty());
}

TEST(Storage, EachAnswerMapsItsErrorCodes)
{
    struct Case
    {
        const char* call; // calls its callback's last argument into hub.e
        Wire::RpcRequestPayload type;
        uint8_t code;
        StorageError expected;
    };
    const char* set = "Storage.SetValue('k', 1, function(e) hub.e = e end)";
    const char* get = "Storage.GetValue('k', function(v, e) hub.e = e end)";
    const char* remove = "Storage.DeleteValue('k', function(e) hub.e = e end)";
    const char* increment = "Storage.IncrementValue('k', 1, function(e) hub.e = e end)";
    const char* search = "Storage.SearchValue('k', 1, nil, function(r, c, e) hub.e = e end)";
    using P = Wire::RpcRequestPayload;
    const Case cases[] = {
        {set, P::SetValue, 8, StorageError::ConcurrentModification},
        {set, P::SetValue, 5, StorageError::ValueTooLarge},
        {set, P::SetValue, 9, StorageError::UnknownError},
        {get, P::GetValue, 3, StorageError::InvalidKey},
        {get, P::GetValue, 4, StorageError::UnknownError},
        {remove, P::DeleteValue, 2, StorageError::RequestThrottled},
        {remove, P::DeleteValue, 5, StorageError::UnknownError},
        {increment, P::IncrementValue, 5, StorageError::InvalidAttributes},
        {increment, P::IncrementValue, 6, StorageError::AttributesTooLarge},
        {increment, P::IncrementValue, 7, StorageError::UnknownError},
        {search, P::SearchValue, 3, StorageError::CursorInvalidLimit},
        {search, P::SearchValue, 4, StorageError::CursorInvalid},
        {search, P::SearchValue, 5, StorageError::InvalidKey},
        {search, P::SearchValue, 255, StorageError::UnknownError},
    };
    for (const Case& c : cases)
    {
        ServiceWorld world;
        // Each response table keeps its error byte at the same place: field 1.
        world.BackEnd().Handle(c.type, [code = c.code](const Wire::RpcRequestEnvelope& request) {
            flatbuffers::FlatBufferBuilder builder;
            auto start = builder.StartTable();
            builder.AddElement<uint8_t>(6, code, 0);
            auto table = flatbuffers::Offset<void>(builder.EndTable(start));
            return Reply{{Tools::BackEnd::ResponseEnvelope(
                             builder, request.request_id(), Wire::RpcResponsePayload(request.payload_type()), table)},
                         "error"};
        });
        ASSERT_TRUE(world.Run(c.call)) << c.call;
        world.Step();
        EXPECT_EQ(world.host.Number("hub.e"), uint32_t(c.expected)) << c.call << " code " << int(c.code);
    }
}

// Answers a back end should never give: each reaches the callbacks as an error value, or
// as no value, and never as a read past what the answer holds.
TEST(Storage, HostileAnswersNeverReadPastWhatTheyHold)
{
    using Builder = flatbuffers::FlatBufferBuilder;
    using Tools::BackEnd::ResponseEnvelope;
    struct Case
    {
        const char* name;
        std::function<Bytes(Builder&, uint64_t)> answer;
        const char* expected; // over hub.v and hub.e
    };
    const Case cases[] = {
        {"no payload", [](Builder& b, uint64_t id) { return ResponseEnvelope(b, id, Wire::RpcResponsePayload::NONE, 0); },
         "hub.v == nil and hub.e == 14"},
        {"another kind's payload",
         [](Builder& b, uint64_t id) {
             return ResponseEnvelope(b, id, Persistence::CreateSetValueResponse(b));
         },
         "hub.v == nil and hub.e == 14"},
        {"a result without its entry",
         [](Builder& b, uint64_t id) {
             return ResponseEnvelope(b, id, Persistence::CreateGetValueResponse(b, Persistence::CreateGetValueResult(b)));
         },
         "hub.v == nil and hub.e == 0"},
        {"an entry without key, value or metadata",
         [](Builder& b, uint64_t id) {
             auto entry = Persistence::CreateStorageEntry(b);
             return ResponseEnvelope(b, id,
                                     Persistence::CreateGetValueResponse(b, Persistence::CreateGetValueResult(b, entry)));
         },
         "hub.v == nil and hub.e == 4"},
        {"an unknown id, then nothing",
         [](Builder& b, uint64_t id) { return ResponseEnvelope(b, id + 1000, Persistence::CreateGetValueResponse(b)); },
         "hub.v == nil and hub.e == nil"},
    };
    for (const Case& c : cases)
    {
        ServiceWorld world;
        world.BackEnd().Handle(Wire::RpcRequestPayload::GetValue, [&](const Wire::RpcRequestEnvelope& request) {
            Builder builder;
            return Reply{{c.answer(builder, request.request_id())}, c.name};
        });
        ASSERT_TRUE(world.Run("Storage.GetValue('k', function(v, e) hub.v, hub.e = v, e end)")) << c.name;
        world.Step();
        EXPECT_TRUE(world.Holds(c.expected)) << c.name;
    }
}

TEST(Storage, UnansweredRequestsTimeOutForEveryCaller)
{
    StoppedClock clock;
    {
        ServiceWorld world;
        for (auto type : {Wire::RpcRequestPayload::GetValue, Wire::RpcRequestPayload::SetValue,
                          Wire::RpcRequestPayload::SearchValue, Wire::RpcRequestPayload::DeleteValue})
            world.BackEnd().Handle(type, [](const Wire::RpcRequestEnvelope&) { return Reply{{}, "no answer"}; });
        ASSERT_TRUE(world.Run(R"(
            hub.got = {}
            Storage.GetValue('k', function(v, e) table.insert(hub.got, {v, e}) end)
            Storage.GetValue('k', function(v, e) table.insert(hub.got, {v, e}) end)
            Storage.SetValue('k', 1, function(e) hub.set = e end)
            Storage.DeleteValue('k', function(e) hub.delete = e end)
            Storage.SearchValue('k', 3, nil, function(r, c, e) hub.search = {r, c, e} end)
        )"));
        world.Step(int(RequestManager::TimeoutSweepInterval));
        EXPECT_TRUE(world.Holds("#hub.got == 0 and hub.set == nil"));
        clock.Pass();
        world.Step(int(RequestManager::TimeoutSweepInterval));
        EXPECT_TRUE(world.Holds(R"(#hub.got == 2 and hub.got[1][1] == nil and hub.got[1][2] == 14
            and hub.got[2][2] == 14 and hub.set == 14 and hub.delete == 14 and hub.search[1] == nil
            and hub.search[2] == nil and hub.search[3] == 14)"));

        // The key's next read sends a request of its own.
        size_t sent = world.RequestCount();
        ASSERT_TRUE(world.Run("Storage.GetValue('k', function() end)"));
        EXPECT_EQ(world.RequestCount(), sent + 1);
    }
}

} // namespace
} // namespace Quorvale::Test
