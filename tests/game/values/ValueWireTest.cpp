// Values on the wire: who receives a change, the network ids both sides compute, the
// exact bytes of an update, received updates applied on a client, and the nested
// message a late joiner gets.
#include "tests/game/values/ValueHost.h"

#include "game/streams/LuaSerializer.h"
#include "schema/GameMessageReader.h"
#include "schema/WireBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<uint32_t>;
using ValueMaker = std::function<std::shared_ptr<Value>(const std::shared_ptr<Object>& owner, const char* name,
                                                        const std::shared_ptr<Player>& player)>;

// One maker per class, each with its class's natural initial payload.
const std::vector<std::pair<const char*, ValueMaker>>& Makers()
{
    // Each maker builds its class with the value the tests treat as the initial payload.
    // NetworkObjectValue and TableValue take no initial argument. Every test that iterates this
    // list covers all nine classes.
    static const std::vector<std::pair<const char*, ValueMaker>> makers = {
        {"BoolValue", [](auto& o, auto n, auto& p) { return BoolValue::Create(o, n, false, p, nullptr); }},
        {"IntValue", [](auto& o, auto n, auto& p) { return IntValue::Create(o, n, 0, p, nullptr, nullptr); }},
        {"NetworkObjectValue", [](auto& o, auto n, auto& p) { return NetworkObjectValue::Create(o, n, p, nullptr); }},
        {"NumberValue", [](auto& o, auto n, auto& p) { return NumberValue::Create(o, n, 0, p, nullptr); }},
        {"QuaternionValue",
         [](auto& o, auto n, auto& p) { return QuaternionValue::Create(o, n, Quaternion{0, 0, 0, 1}, p, nullptr); }},
        {"StringValue", [](auto& o, auto n, auto& p) { return StringValue::Create(o, n, "", p, nullptr); }},
        {"TableValue", [](auto& o, auto n, auto& p) { return TableValue::Create(o, n, p, nullptr); }},
        {"Vector2Value",
         [](auto& o, auto n, auto& p) { return Vector2Value::Create(o, n, Vector2{0, 0}, p, nullptr); }},
        {"Vector3Value",
         [](auto& o, auto n, auto& p) { return Vector3Value::Create(o, n, Vector3{0, 0, 0}, p, nullptr); }},
    };
    return makers;
}

// Linear lookup by class name; an unknown name throws std::invalid_argument, which fails the
// running test.
const ValueMaker& MakerOf(const std::string& className)
{
    for (const auto& [name, maker] : Makers())
        if (className == name)
            return maker;
    throw std::invalid_argument(className);
}

// The tests check the result against nullptr wherever the message must be an update.
const Wire::ValueUpdate* ReadUpdate(const GameMessageReader& reader)
{
    return reader.As<Wire::ValueUpdate>();
}

// A server and a client that both know owner 0x1234, player 42 and the networked
// object 0x80001234; the client prints every Changed of its value v.
struct ServerAndClient
{
    // Index 0 of each list belongs to the server and index 1 to the client. Both sides create
    // objects with the same ids, so ids derived from them agree.
    ServerAndClient()
    {
        for (ValueHost* host : {&server, &client})
        {
            owners.push_back(host->NewObject(0x1234));
            players.push_back(host->NewPlayer(42));
            targets.push_back(host->NewObject(0x80001234u));
            // 0x80001234 is 2147488308 in decimal, as the expected "#2147488308" shows.
            host->Expose("target", targets.back());
        }
    }

    // The same value on both sides; the client connects its printing handler.
    void Make(const std::string& className)
    {
        // Both values are made for player 42, so the server sends the change to that player only.
        serverValue = MakerOf(className)(owners[0], "v", players[0]);
        clientValue = MakerOf(className)(owners[1], "v", players[1]);
        server.Expose("v", serverValue);
        client.Expose("v", clientValue);
        // Only the client connects a handler, so Prints on the client shows exactly what Apply
        // fired.
        EXPECT_TRUE(client.Script("v.Changed:Connect(function(n, o) print(describe(n) .. '<' .. describe(o)) end)"));
    }

    // Parses the message bytes and applies the update inside a protected call. An error in Apply
    // or in a handler is then logged rather than unwinding the test.
    void ApplyOnClient(const std::vector<uint8_t>& bytes)
    {
        GameMessageReader reader(bytes);
        ASSERT_TRUE(reader.IsValid());
        client.Protected([&](lua_State* L) { clientValue->Apply(L, ReadUpdate(reader)); });
    }

    // The server flag decides whether a change is sent at all; the client side sends nothing.
    ValueHost server{true};
    ValueHost client{false};
    std::vector<std::shared_ptr<Object>> owners;
    std::vector<std::shared_ptr<Player>> players;
    std::vector<std::shared_ptr<Object>> targets;
    std::shared_ptr<Value> serverValue;
    std::shared_ptr<Value> clientValue;
};

struct RoundTripCase
{
    const char* className;
    const char* assignment; // on the server
    const char* seen;       // by the client's handler
};

// As an int32, 0x80001234 is negative. The client must map it back to its own target, whose id is
// the same.
const RoundTripCase roundTripCases[] = {
    {"BoolValue", "v.value = true", "true<false"},
    {"IntValue", "v.value = -7", "-7<0"},
    // Ids from 0x80000000 up travel as negative ints and come back whole.
    {"NetworkObjectValue", "v.value = target", "#2147488308<nil"},
    {"NumberValue", "v.value = 2.5", "2.5<0"},
    {"QuaternionValue", "v.value = Quaternion.new(1, 2, 3, 4)", "(1 2 3 4)<(0 0 0 1)"},
    {"StringValue", "v.value = 'hi'", "hi<"},
    {"TableValue", "v.value = {1, 'a'}", "{2}<nil"},
    {"Vector2Value", "v.value = Vector2.new(1, 2)", "(1 2)<(0 0)"},
    {"Vector3Value", "v.value = Vector3.new(1, 2, 3)", "(1 2 3)<(0 0 0)"},
};

// Flow: server assignment, one sent message, parse, apply on the client, then apply the same bytes
// again.
TEST(ValueWireTest, ServerChangeReachesTheClientValueThroughTheMessageBytes)
{
    for (const RoundTripCase& c : roundTripCases)
    {
        SCOPED_TRACE(c.className);
        ServerAndClient sides;
        sides.Make(c.className);
        ASSERT_TRUE(sides.server.Script(c.assignment));
        const std::vector<SentMessage>& sent = sides.server.Game().sent;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].playerIds, Ids{42});

        GameMessageReader reader(sent[0].bytes);
        const Wire::ValueUpdate* update = ReadUpdate(reader);
        ASSERT_NE(update, nullptr);
        // The update carries the server value's id, which matches the client value's id, so it
        // addresses the right value.
        EXPECT_EQ(update->network_id(), sides.serverValue->GetNetworkId());

        sides.ApplyOnClient(sent[0].bytes);
        EXPECT_EQ(sides.client.Prints(), Strings{c.seen});
        EXPECT_FALSE(sides.clientValue->IsDefault());
        // The same update again is no change.
        sides.ApplyOnClient(sent[0].bytes);
        // Applying the same value again leaves the print count at one, so no second firing
        // happened.
        EXPECT_EQ(sides.client.Prints().size(), 1u);
        // A client's own change stays local.
        EXPECT_TRUE(sides.client.Game().sent.empty());
    }
}

// Which route a change takes to its receivers, set up case by case below.
enum class Audience
{
    Player,
    Scene,
    WorldScene,
    EmptyScene,
    NoScene,
    ClientGame,
};

struct AudienceCase
{
    Audience audience;
    size_t messages;
    Ids playerIds;
};

TEST(ValueWireTest, ChangesGoToTheValuesPlayersElseToItsOwnerBehavioursScene)
{
    // Scene gives scene players 1 and 2 plus spectator 9. Player 3 is connected but outside the
    // scene, so it is left out. Player sends to 42 alone even though the scene has players.
    // EmptyScene has neither scene players nor spectators, so nothing is sent.
    const AudienceCase cases[] = {
        {Audience::Player, 1, {42}},   {Audience::Scene, 1, {1, 2, 9}}, {Audience::WorldScene, 1, {}},
        {Audience::EmptyScene, 0, {}}, {Audience::NoScene, 0, {}},      {Audience::ClientGame, 0, {}},
    };
    for (const AudienceCase& c : cases)
    {
        SCOPED_TRACE(int(c.audience));
        // Only ClientGame builds a client host, which sends no changes.
        ValueHost host(c.audience != Audience::ClientGame);
        TestGame& game = host.Game();
        auto scene = host.NewObject(0);
        game.connectedIds = {1, 2, 3};
        game.spectatorIds = {9};
        if (c.audience != Audience::NoScene)
            game.behaviourScenes[host.behaviour.get()] = scene.get();
        if (c.audience == Audience::Scene || c.audience == Audience::Player)
            game.scenePlayers[scene.get()] = {1, 2};
        if (c.audience == Audience::WorldScene)
            game.worldScene = scene.get();
        if (c.audience == Audience::EmptyScene)
            game.spectatorIds.clear();
        host.Expose("player", host.NewPlayer(42));
        const char* make =
            c.audience == Audience::Player ? "v = IntValue.new('v', 0, player)" : "v = IntValue.new('v')";
        ASSERT_TRUE(host.Script(make));
        ASSERT_TRUE(host.Script("v.value = 5"));

        ASSERT_EQ(game.sent.size(), c.messages);
        if (c.messages == 0)
            continue;
        EXPECT_EQ(game.sent[0].playerIds, c.playerIds);
        GameMessageReader reader(game.sent[0].bytes);
        const Wire::ValueUpdate* update = ReadUpdate(reader);
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->network_id(), host.GlobalAs<Value>("v")->GetNetworkId());
        EXPECT_EQ(update->value_type(), Wire::ValueType::Int);
        EXPECT_EQ(update->value_as_Int()->value(), 5);
    }
}

// Both sides make every class under their own copy of owner 0x1234 and must arrive at the same id.
TEST(ValueWireTest, BothSidesComputeTheSameNetworkIds)
{
    ServerAndClient sides;
    auto unnetworked = sides.client.NewObject(0);
    std::shared_ptr<Player> none;
    for (const auto& [className, make] : Makers())
    {
        SCOPED_TRACE(className);
        auto onServer = make(sides.owners[0], "score", none);
        auto onClient = make(sides.owners[1], "score", none);
        EXPECT_EQ(onServer->GetNetworkId(), onClient->GetNetworkId());
        // Without a player, the id is the owner's child id for the name.
        EXPECT_EQ(onServer->GetNetworkId(), Object::ChildNetworkId(sides.owners[0], "score"));
        EXPECT_EQ(onServer->GetNetworkId() & 0xC0000000u, 0x80000000u);
        // The client's registry must find the new value by its id as soon as it is created.
        EXPECT_EQ(sides.client.Game().GetRegistry()->FindObject(onClient->GetNetworkId()), onClient);
        // Under an owner with id 0 and without a player, no id is given.
        EXPECT_EQ(make(unnetworked, "score", none)->GetNetworkId(), 0u);

        auto forPlayer = make(sides.owners[0], "score", sides.players[0]);
        EXPECT_EQ(forPlayer->GetNetworkId(), make(sides.owners[1], "score", sides.players[1])->GetNetworkId());
        // Adding player 42 changes the id, so a shared value and a per-player value of the same
        // name do not collide.
        EXPECT_NE(forPlayer->GetNetworkId(), onServer->GetNetworkId());
    }

    // The per-player id: FNV of owner id, name and player id, folded, in the child range;
    // the owner's id enters even when it is 0.
    auto perPlayer = [](uint32_t ownerId, const char* name, uint32_t playerId) {
        // Hash inputs in order: owner id, name, player id; Fold32 reduces the hash to 32 bits.
        Fnv1aHasher hasher;
        hasher.AddInt32(int32_t(ownerId));
        hasher.AddString(name);
        hasher.AddInt32(int32_t(playerId));
        return hasher.Fold32();
    };
    auto value = BoolValue::Create(unnetworked, "flag", false, sides.players[1], nullptr);
    // Masking with 0x3FFFFFFF keeps the low 30 bits, and adding 0x80000000 puts the id in the
    // child range.
    EXPECT_EQ(value->GetNetworkId(), 0x80000000u + (perPlayer(0, "flag", 42) & 0x3FFFFFFFu));
    auto other = BoolValue::Create(unnetworked, "flag", false, sides.client.NewPlayer(43), nullptr);
    EXPECT_NE(other->GetNetworkId(), value->GetNetworkId());

    // The legacy switch is turned off again right after the one creation, so later values use the
    // current scheme.
    SetLegacyNetworkIds(true);
    auto legacy = BoolValue::Create(sides.owners[1], "legacy", false, sides.players[1], nullptr);
    SetLegacyNetworkIds(false);
    // In legacy mode the folded hash is the id itself, with no mask and no child-range bit.
    EXPECT_EQ(legacy->GetNetworkId(), perPlayer(0x1234, "legacy", 42));
}

TEST(ValueWireTest, UpdateBytesFollowTheFixedFieldOrder)
{
    ServerAndClient sides;
    sides.Make("QuaternionValue");
    ASSERT_TRUE(sides.server.Script("v.value = Quaternion.new(1, 2, 3, 4)"));
    ASSERT_EQ(sides.server.Game().sent.size(), 1u);

    // Built field by field: the float table highest voffset first, the update with
    // value, networkId, valueType, the root with value before type.
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    auto start = builder.StartTable();
    // The four quaternion floats sit at voffsets 4 to 10; adding them from highest to lowest gives
    // the server's layout.
    builder.AddElement<float>(10, 4.0f, 0.0f);
    builder.AddElement<float>(8, 3.0f, 0.0f);
    builder.AddElement<float>(6, 2.0f, 0.0f);
    builder.AddElement<float>(4, 1.0f, 0.0f);
    flatbuffers::Offset<void> components(builder.EndTable(start));
    start = builder.StartTable();
    // The data table holds only the offset of the float table.
    builder.AddOffset(4, components);
    flatbuffers::Offset<void> data(builder.EndTable(start));
    start = builder.StartTable();
    // The value offset comes first, then the network id, then the type byte, as the server adds
    // them.
    builder.AddOffset(8, data);
    builder.AddElement<uint32_t>(4, sides.serverValue->GetNetworkId(), 0);
    builder.AddElement<uint8_t>(6, 7, 0);
    flatbuffers::Offset<void> update(builder.EndTable(start));
    start = builder.StartTable();
    builder.AddOffset(6, update);
    builder.AddElement<uint8_t>(4, 9, 0);
    // The root holds the update's offset before its type byte.
    builder.Finish(flatbuffers::Offset<void>(builder.EndTable(start)));
    std::vector<uint8_t> expected(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());

    // Buffers are compared whole, so any difference in field order or padding fails.
    EXPECT_EQ(sides.server.Game().sent[0].bytes, expected);
}

using UpdateWriter = std::function<flatbuffers::Offset<Wire::ValueUpdate>(flatbuffers::FlatBufferBuilder&, uint32_t)>;

// Builds a complete game message with the update the writer makes for networkId as its payload.
std::vector<uint8_t> UpdateBytes(const UpdateWriter& write, uint32_t networkId)
{
    flatbuffers::FlatBufferBuilder builder(kBuilderInitialSize);
    return FinishGameMessageBytes(builder, write(builder, networkId));
}

template <class Data>
using TableWriter = std::function<flatbuffers::Offset<Data>(flatbuffers::FlatBufferBuilder&)>;

// Wraps a data-table writer into an update writer with the given type tag. The tag and the table
// are independent, so a case can pair a well-formed table with a type the class does not take.
template <class Data> UpdateWriter Typed(Wire::ValueType type, TableWriter<Data> table)
{
    return [=](flatbuffers::FlatBufferBuilder& b, uint32_t id) {
        return Wire::CreateValueUpdate(b, id, type, table(b).Union());
    };
}

// An Int update carrying value, used for the Int, Bool and NetworkObject cases.
UpdateWriter IntUpdate(int32_t value)
{
    return Typed<Wire::IntData>(Wire::ValueType::Int, [=](auto& b) { return Wire::CreateIntData(b, value); });
}

// One received update and what the client must show for it.
struct ReceivedCase
{
    const char* name;
    const char* className;
    const char* prepare; // on the client, before its handler is connected
    UpdateWriter update;
    const char* seen;  // the client's handler calls, joined by ","
    const char* after; // what the client's getter reads afterwards
    // Whether exactly one error is expected to be logged.
    bool raises = false;
};

TEST(ValueWireTest, ReceivedUpdatesFollowTheClassRulesAndMalformedOnesAreIgnored)
{
    // Trace of "only 1 is true": the BoolValue is true and receives int 2, which reads as false
    // and fires "false<true". In "object 0" the value is already nil, so nothing fires. In
    // "unknown object", 0x9999 resolves to nothing and the value changes from target to nil. A
    // type or a table that does not match the class changes nothing.
    const ReceivedCase cases[] = {
        {"another type", "IntValue", "", Typed<Wire::NumberData>(Wire::ValueType::Number,
                                                                  [](auto& b) { return Wire::CreateNumberData(b, 5); }),
         "", "0"},
        {"no type", "IntValue", "",
         [](auto& b, uint32_t id) {
             return Wire::CreateValueUpdate(b, id, Wire::ValueType::NONE, Wire::CreateIntData(b, 5).Union());
         },
         "", "0"},
        {"no table", "IntValue", "",
         [](auto& b, uint32_t id) { return Wire::CreateValueUpdate(b, id, Wire::ValueType::Int, 0); }, "", "0"},
        {"int 5", "IntValue", "", IntUpdate(5), "5<0", "5"},
        {"only 1 is true", "BoolValue", "v.value = true", IntUpdate(2), "false<true", "false"},
        {"int 1", "BoolValue", "", IntUpdate(1), "true<false", "true"},
        {"known object", "NetworkObjectValue", "", IntUpdate(int32_t(0x80001234u)), "#2147488308<nil", "#2147488308"},
        {"unknown object", "NetworkObjectValue", "v.value = target", IntUpdate(0x9999), "nil<#2147488308", "nil"},
        {"object 0", "NetworkObjectValue", "", IntUpdate(0), "", "nil"},
        {"text up to its zero byte", "StringValue", "",
         Typed<Wire::StringData>(Wire::ValueType::String,
                                 [](auto& b) {
                                     // Three bytes with a zero in the middle; the stored text ends
                                     // at that zero byte.
                                     return Wire::CreateStringData(b, b.CreateString(std::string("x\0y", 3)));
                                 }),
         "x<", "x"},
        {"string table without its string", "StringValue", "",
         Typed<Wire::StringData>(Wire::ValueType::String, [](auto& b) { return Wire::CreateStringData(b); }), "", ""},
        {"table without bytes", "TableValue", "",
         Typed<Wire::TableData>(Wire::ValueType::Table, [](auto& b) { return Wire::CreateTableData(b); }), "", "nil"},
        // A table with a nil key cannot be decoded: the error is reported and the value
        // keeps what it had.
        {"undecodable table", "TableValue", "",
         Typed<Wire::TableData>(Wire::ValueType::Table,
                                [](auto& b) {
                                    const uint8_t bytes[] = {LuaSerializer::SmallTable, 1, LuaSerializer::Nil,
                                                             LuaSerializer::True};
                                    return Wire::CreateTableData(b, b.CreateVector(bytes, sizeof bytes));
                                }),
         "", "nil", true},
        // Anything but exactly one table is refused whole, so it is never handed on.
        {"payload that is not a table", "TableValue", "v.value = {1, 2}",
         Typed<Wire::TableData>(Wire::ValueType::Table,
                                [](auto& b) {
                                    const uint8_t bytes[] = {LuaSerializer::True};
                                    return Wire::CreateTableData(b, b.CreateVector(bytes, sizeof bytes));
                                }),
         "", "{2}"},
        {"table followed by more bytes", "TableValue", "",
         Typed<Wire::TableData>(Wire::ValueType::Table,
                                [](auto& b) {
                                    const uint8_t bytes[] = {LuaSerializer::SmallTable, 0, LuaSerializer::True};
                                    return Wire::CreateTableData(b, b.CreateVector(bytes, sizeof bytes));
                                }),
         "", "nil"},
        {"exactly one table", "TableValue", "",
         Typed<Wire::TableData>(Wire::ValueType::Table,
                                [](auto& b) {
                                    const uint8_t bytes[] = {LuaSerializer::Array, 1, 0, LuaSerializer::True};
                                    return Wire::CreateTableData(b, b.CreateVector(bytes, sizeof bytes));
                                }),
         "{1}<nil", "{1}"},
        {"vector without its float table", "Vector3Value", "",
         Typed<Wire::Vector3Data>(Wire::ValueType::Vector3, [](auto& b) { return Wire::CreateVector3Data(b); }), "",
         "(0 0 0)"},
        {"absent floats read 0", "QuaternionValue", "",
         Typed<Wire::QuaternionData>(Wire::ValueType::Quaternion,
                                     [](auto& b) {
                                         // Components equal to 0 are not written, and the reader
                                         // gets 0 for them, so only w = 5 is stored.
                                         auto components = Wire::CreateQuaternionTable(b, 0, 0, 0, 5);
                                         return Wire::CreateQuaternionData(b, components);
                                     }),
         "(0 0 0 5)<(0 0 0 1)", "(0 0 0 5)"},
        {"vector2", "Vector2Value", "",
         Typed<Wire::Vector2Data>(Wire::ValueType::Vector2,
                                  [](auto& b) {
                                      // (0, 0) equals the current value, so nothing fires.
                                      return Wire::CreateVector2Data(b, Wire::CreateVector2Table(b, 0, 0));
                                  }),
         "", "(0 0)"},
    };
    for (const ReceivedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServerAndClient sides;
        // Only the client has a value here; the updates are built by hand, not sent by a server.
        sides.clientValue = MakerOf(c.className)(sides.owners[1], "v", sides.players[1]);
        sides.client.Expose("v", sides.clientValue);
        ASSERT_TRUE(sides.client.Script(c.prepare));
        // The handler appends each firing to seen, joined by ",".
        ASSERT_TRUE(sides.client.Script("v.Changed:Connect(function(n, o) seen = (seen and seen .. ',' or '') .. "
                                        "describe(n) .. '<' .. describe(o) end)"));
        // The update is addressed with the client value's own id.
        sides.ApplyOnClient(UpdateBytes(c.update, sides.clientValue->GetNetworkId()));
        EXPECT_EQ(sides.client.ErrorTexts().size(), c.raises ? 1u : 0u);
        // An empty line is printed when nothing fired.
        ASSERT_TRUE(sides.client.Script("print(seen or '') print(describe(v.value))"));
        EXPECT_EQ(sides.client.Prints(), (Strings{c.seen, c.after}));
    }
}

TEST(ValueWireTest, LateJoinersGetTheNestedMessageOfEveryValueOffItsInitialPayload)
{
    ServerAndClient sides;
    sides.Make("Vector3Value");
    // untouched never changes and restored returns to its initial false, so both count as default.
    // v and settings do not.
    auto untouched = NumberValue::Create(sides.owners[0], "untouched", 1, sides.players[0], nullptr);
    auto restored = BoolValue::Create(sides.owners[0], "restored", false, sides.players[0], nullptr);
    auto settings = TableValue::Create(sides.owners[0], "settings", sides.players[0], nullptr);
    sides.server.Expose("restored", restored);
    sides.server.Expose("settings", settings);
    // This sends four messages in order: v, restored twice and settings. sent[0] and sent[3] are
    // the two that stay off default.
    ASSERT_TRUE(sides.server.Script("v.value = Vector3.new(1, 2, 3) restored.value = true restored.value = false "
                                    "settings.value = {}"));
    const std::vector<SentMessage>& sent = sides.server.Game().sent;
    ASSERT_EQ(sent.size(), 4u);

    // What the scene state would carry: one nested message per value not at its default.
    flatbuffers::FlatBufferBuilder outer(kBuilderInitialSize);
    std::vector<flatbuffers::Offset<Wire::MessageBytes>> list;
    for (const std::shared_ptr<Value>& value : {sides.serverValue, std::shared_ptr<Value>(untouched),
                                                std::shared_ptr<Value>(restored), std::shared_ptr<Value>(settings)})
        if (!value->IsDefault())
            value->BuildUpdate(outer, list);
    ASSERT_EQ(list.size(), 2u);
    auto messages = outer.CreateVector(list);
    auto state = Wire::CreateSceneState(outer, 0, 0, messages);
    // The scene state wraps the nested messages in the same kind of finished game message as a
    // live update.
    std::vector<uint8_t> bytes = FinishGameMessageBytes(outer, state);

    GameMessageReader reader(bytes);
    const Wire::SceneState* sceneState = reader.As<Wire::SceneState>();
    ASSERT_NE(sceneState, nullptr);
    ASSERT_EQ(sceneState->messages()->size(), 2u);
    // Each nested message is byte for byte the one the change itself sent.
    const std::vector<uint8_t>* live[] = {&sent[0].bytes, &sent[3].bytes};
    for (uint32_t i = 0; i < 2; ++i)
    {
        const flatbuffers::Vector<uint8_t>* nestedBytes = sceneState->messages()->Get(i)->bytes();
        EXPECT_EQ(std::vector<uint8_t>(nestedBytes->begin(), nestedBytes->end()), *live[i]);
    }

    // A reader over the first nested message, which belongs to v; applying it must fire on the
    // client as the live update would.
    GameMessageReader nested = reader.Nested(sceneState->messages()->Get(0));
    ASSERT_NE(ReadUpdate(nested), nullptr);
    sides.client.Protected([&](lua_State* L) { sides.clientValue->Apply(L, ReadUpdate(nested)); });
    EXPECT_EQ(sides.client.Prints(), Strings{"(1 2 3)<(0 0 0)"});
}

} // namespace
} // namespace Quorvale::Test
