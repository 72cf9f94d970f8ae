// Characters and anchors: taking and leaving anchors with their events and occupancy,
// the release rules, the chunk functions that attach them, and characters that scripts
// give to players. Game objects are made natively here until scenes build them.
#include "tests/server/AppearanceFixture.h"

#include "game/core/Game.h"
#include "game/network/Player.h"
#include "script/Type.h"
#include "server/objects/Component.h"
#include "server/objects/GameObject.h"
#include "server/players/Anchor.h"
#include "server/players/Character.h"

#include <gtest/gtest.h>

#include <functional>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;

// A server host of the archive world, updated once, with an empty global log table that record and
// the tests' handlers append to.
struct World
{
    ServerHost host{ArchiveWorld()};
    World()
    {
        host.Update();
        EXPECT_TRUE(host.Run("log = {}"));
    }
    // The game's main Lua state, which Character::Create and Anchor::Create take.
    lua_State* L() const { return host.Game()->MainState(); }
    std::shared_ptr<Server::GameObject> Object()
    {
        // A bare game object made natively in the game's environment; the test below shows that
        // such objects belong to no scene, so nobody is told of their changes.
        return std::make_shared<Server::GameObject>(host.Game()->GetSelf()->GetEnvironment(), nullptr, nullptr, true);
    }
    // A game object with a character, handed to scripts as name (the character) and
    // name .. "Object" (its game object).
    std::shared_ptr<Server::Character> Character(const std::string& name)
    {
        std::shared_ptr<Server::GameObject> object = Object();
        // The fixture keeps each object alive for the whole test; tests that need a release keep
        // their object in an inner scope instead.
        objects.push_back(object);
        std::shared_ptr<Server::Character> character = Server::Character::Create(L(), object, 0);
        SetScriptGlobal(host, name.c_str(), character);
        SetScriptGlobal(host, (name + "Object").c_str(), object);
        return character;
    }
    std::shared_ptr<Server::Anchor> Anchor(const std::string& name)
    {
        std::shared_ptr<Server::GameObject> object = Object();
        objects.push_back(object);
        std::shared_ptr<Server::Anchor> anchor = Server::Anchor::Create(L(), object, 0);
        SetScriptGlobal(host, name.c_str(), anchor);
        return anchor;
    }
    std::vector<std::shared_ptr<Server::GameObject>> objects;
};

// Scripts tell the objects apart by a name they give each: the events pass the objects.
constexpr const char* kNameObjects = R"(
    local names = setmetatable({}, {__mode = "k"})
    function nameOf(x) return x and names[x] or tostring(x) end
    function named(x, n) names[x] = n end
    function record(what)
        return function(a, b) table.insert(log, what .. ":" .. nameOf(a) .. "," .. nameOf(b)) end
    end
)";

TEST(Characters, MovingBetweenAnchorsLeavesThenTakesThenReports)
{
    World world;
    world.Character("c");
    world.Anchor("a");
    world.Anchor("b");
    ASSERT_TRUE(world.host.Run(kNameObjects));
    // The log fixes the order: the old anchor's Exited comes first, then the new one's Entered,
    // then AnchorChanged with the new and the old anchor. So the move from a to b gives
    // "exited:a,c entered:b,c changed:b,a".
    EXPECT_TRUE(world.host.Run(R"(
        named(c, "c") named(a, "a") named(b, "b")
        for _, anchor in {a, b} do
            anchor.Entered:Connect(record("entered"))
            anchor.Exited:Connect(record("exited"))
        end
        c.AnchorChanged:Connect(record("changed"))
        c.anchor = a
        assert(a.isOccupied and rawequal(a.occupant, c) and rawequal(c.anchor, a))
        c.anchor = b
        assert(not a.isOccupied and a.occupant == nil and rawequal(b.occupant, c))
        c.anchor = nil
        assert(c.anchor == nil and not b.isOccupied)
        local expected = {"entered:a,c", "changed:a,nil", "exited:a,c", "entered:b,c", "changed:b,a",
                          "exited:b,c", "changed:nil,b"}
        assert(table.concat(log, " ") == table.concat(expected, " "), table.concat(log, " "))
    )"));
}

TEST(Characters, TheLatestCharacterOccupiesAndAnyLeaveClearsIt)
{
    World world;
    world.Character("first");
    world.Character("second");
    world.Anchor("seat");
    ASSERT_TRUE(world.host.Run(kNameObjects));
    // The seat holds one occupant: second replaces first without an Exited for first. Yet first
    // leaving still clears the seat and reports second as the one who left, while second still
    // names the seat as its anchor.
    EXPECT_TRUE(world.host.Run(R"(
        named(first, "first") named(second, "second") named(seat, "seat")
        seat.Exited:Connect(record("exited"))
        seat.Entered:Connect(record("entered"))
        first.anchor = seat
        second.anchor = seat
        assert(rawequal(seat.occupant, second))
        first.anchor = nil
        assert(not seat.isOccupied and rawequal(second.anchor, seat))
        assert(table.concat(log, " ") == "entered:seat,first entered:seat,second exited:seat,second",
               table.concat(log, " "))
    )"));
}

TEST(Characters, TheSameAnchorOrAnotherValueChangesOnlyWhatItShould)
{
    World world;
    world.Character("c");
    world.Anchor("a");
    ASSERT_TRUE(world.host.Run(kNameObjects));
    // Counting the log: writing a again adds nothing; 42 is no anchor, so it clears the anchor
    // with Exited and AnchorChanged (2); writing a back adds only AnchorChanged, as Entered has no
    // handler (3); {} clears again (5).
    EXPECT_TRUE(world.host.Run(R"(
        c.anchor = a
        -- No script read AnchorChanged yet: nothing fired, but the anchor is held.
        assert(rawequal(c.anchor, a) and a.isOccupied)
        local changed = c.AnchorChanged
        assert(rawequal(changed, c.AnchorChanged))
        changed:Connect(record("changed"))
        a.Exited:Connect(record("exited"))
        c.anchor = a
        assert(#log == 0)
        c.anchor = 42
        assert(c.anchor == nil and #log == 2)
        c.anchor = a
        c.anchor = {}
        assert(c.anchor == nil and #log == 5)
    )"));
}

// A disposed character leaves its anchor at once: Exited sees the character whole, and
// before anything later in the same script.
TEST(Characters, ADisposedCharacterLeavesItsAnchorAtOnce)
{
    World world;
    world.Character("c");
    world.Character("d");
    world.Anchor("a");
    ASSERT_TRUE(world.host.Run(kNameObjects));
    // Destroying cObject fires a's Exited before Destroy returns, with a already free and the
    // character still readable; d then takes the seat in the same script, after that Exited.
    EXPECT_TRUE(world.host.Run(R"(
        named(c, "c") named(d, "d") named(a, "a")
        a.Exited:Connect(function(anchor, who)
            table.insert(log, "exited:" .. nameOf(who) .. "," .. tostring(who.player) .. "," .. tostring(a.isOccupied))
        end)
        a.Entered:Connect(record("entered"))
        c.anchor = a
        log = {}
        Object.Destroy(cObject)
        d.anchor = a
        assert(table.concat(log, " ") == "exited:c,nil,false entered:a,d", table.concat(log, " "))
    )"));
    // The update adds no second Exited, and no "expected" line appears, so the handler read the
    // destroyed character without a type error.
    world.host.Update();
    EXPECT_TRUE(world.host.Run("assert(#log == 2)"));
    EXPECT_FALSE(LogContains("expected"));
}

// A release runs where no script may: the anchor is left at once, and its Exited fires
// at the next update with the character the scripts knew.
TEST(Characters, AReleasedCharacterLeavesItsAnchorAtTheNextSafePoint)
{
    World world;
    world.Anchor("a");
    {
        // Only this scope holds the game object natively, while scripts hold c; the block's end
        // releases the object.
        std::shared_ptr<Server::GameObject> object = world.Object();
        SetScriptGlobal(world.host, "c", Server::Character::Create(world.L(), object, 0));
        ASSERT_TRUE(world.host.Run(R"(
            a.Exited:Connect(function(anchor, who) table.insert(log, rawequal(anchor, a) and rawequal(who, c)) end)
            c.anchor = a
        )"));
    }
    // The release has already freed the anchor, but its Exited waits for the update.
    EXPECT_TRUE(world.host.Run("assert(#log == 0 and not a.isOccupied)"));
    world.host.Update();
    // The delayed Exited passes the same anchor and the same character that scripts knew as c.
    EXPECT_TRUE(world.host.Run("assert(#log == 1 and log[1] == true)"));
}

TEST(Characters, ReleasesOfCharactersAndAnchorsFireNothingElse)
{
    World world;
    std::shared_ptr<Server::Character> character = world.Character("c");
    std::shared_ptr<Server::Anchor> anchor = world.Anchor("a");
    ASSERT_TRUE(world.host.Run(R"(
        a.Exited:Connect(function() table.insert(log, "exited") end)
        a.Entered:Connect(function() table.insert(log, "entered") end)
        c.anchor = a
        log = {}
    )"));
    // Disposing the anchor natively fires neither Exited nor Entered, and after the update c holds
    // no anchor.
    anchor->Dispose();
    world.host.Update();
    EXPECT_TRUE(world.host.Run("assert(#log == 0 and c.anchor == nil)"));
}

// A character that is gone leaves no occupant behind and fires no Exited.
TEST(Characters, AnAnchorWhoseCharacterIsGoneIsFree)
{
    World world;
    std::shared_ptr<Server::Anchor> seat = world.Anchor("seat");
    {
        std::shared_ptr<Server::GameObject> object = world.Object();
        std::shared_ptr<Server::Character> gone = Server::Character::Create(world.L(), object, 0);
        ASSERT_TRUE(world.host.Run("seat.Exited:Connect(function() table.insert(log, 'exited') end)"));
        // Enter is called natively with a character that no script holds; once the scope ends,
        // nothing keeps that character.
        seat->Enter(world.L(), gone);
        EXPECT_EQ(seat->GetOccupant(), gone);
    }
    // After the update the seat has no occupant, and its Exited handler never ran.
    world.host.Update();
    EXPECT_TRUE(world.host.Run("assert(#log == 0 and not seat.isOccupied and seat.occupant == nil)"));
}

TEST(Characters, TheChunkFunctionsAttachComponentsToAGameObject)
{
    Tools::World content;
    // The chunk gives the character the network id 0x9001 and the anchor the text 'none' as its
    // id, which the assert below shows ends as network id 0.
    content.assets.push_back({Id96::FromWords(0, 0, 1), Tools::AssetKind::World, "Worlds/Holder.world",
                              ChunkSource("Holder", R"(
        hub.character = OP_C(root, 0x9001)
        hub.anchor = OP_A(root, 'none')
        hub.root = root
    )")});
    ServerHost host(PackedWorld(content));
    host.Update();
    // The count of 3 includes one component besides the two the chunk attached to root.
    EXPECT_TRUE(host.Run(R"(
        local root, character, anchor = hub.root, hub.character, hub.anchor
        assert(root:GetComponentCount() == 3)
        assert(rawequal(root:GetComponentAtIndex(1), character) and rawequal(root:GetComponentAtIndex(2), anchor))
        assert(character.networkId == 0x9001 and anchor.networkId == 0)
        assert(rawequal(character.gameObject, root) and rawequal(anchor.gameObject, root))
        character.anchor = anchor
        assert(rawequal(anchor.occupant, character))
    )"));
}

TEST(Characters, ScriptsGiveCharactersToPlayers)
{
    World world;
    // Player 1 joins first, and the Pop drops what the join queued.
    world.host.Push(PlayerJoined(1));
    world.host.Update();
    world.host.Pop();
    std::shared_ptr<Server::Character> first = world.Character("first");
    std::shared_ptr<Server::Character> second = world.Character("second");
    std::shared_ptr<Server::GameObject> bare = world.Object();
    SetScriptGlobal(world.host, "bare", bare);
    world.Anchor("a");
    ASSERT_TRUE(world.host.Run(R"(
        p = game.players[1]
        changes = 0
        p.CharacterChanged:Connect(function() changes += 1 end)
    )"));
    // A game object is accepted and resolved to its Character; assigning the same character again
    // fires no second CharacterChanged.
    EXPECT_TRUE(world.host.Run(R"(
        p.character = firstObject
        assert(rawequal(p.character, first) and rawequal(first.player, p) and changes == 1)
        p.character = first
        assert(changes == 1)
    )"));
    // Replacing a character takes its game object with it.
    EXPECT_TRUE(world.host.Run("p.character = second assert(rawequal(second.player, p) and changes == 2)"));
    // objects[0] is first's game object: replacing first detached it and cleared first's owner id.
    EXPECT_FALSE(world.objects[0]->IsAttached());
    EXPECT_EQ(first->GetOwnerId(), 0u);
    EXPECT_TRUE(world.host.Run("p.character = nil assert(p.character == nil and changes == 3)"));

    struct Case
    {
        const char* value;
        const char* message;
    };
    // Each value is refused with an error: a game object without a Character, a number, and an
    // anchor.
    const Case cases[] = {
        {"bare", "missing component 'Character'"},
        {"42", "expected 'Character', got nil"},
        {"a", "expected 'Character', got 'Anchor"},
    };
    for (const Case& c : cases)
    {
        ServerLog().clear();
        // Run returns false because the assignment raises; the log was cleared just before, so the
        // message found belongs to this case.
        EXPECT_FALSE(world.host.Run(std::string("p.character = ") + c.value)) << c.value;
        EXPECT_TRUE(LogContains(c.message)) << c.value;
    }
    // Objects in no scene: nobody to tell.
    EXPECT_TRUE(world.host.PopForwarded().empty());
}

// The world's scene chunk attaches a character and an anchor (OP_C, OP_A); a character a
// scene script gives to a player is announced to the players of that scene.
TEST(Characters, ACharacterSetByAScriptIsAnnouncedToItsScene)
{
    Tools::World content;
    content.assets.push_back(AgentScript());
    content.assets.push_back({Id96::FromWords(0, 0, 1), Tools::AssetKind::World, "Worlds/Avatars.world",
                              ChunkSource("Avatar", AgentLine("world") + R"(
        hub.character = OP_C(root, OP_NID())
        hub.anchor = OP_A(root, 0)
    )")});
    content.classes.push_back({kAgentScriptName});
    ServerHost host(PackedWorld(content));
    host.Update();
    host.Push(PlayerJoined(1));
    host.Update();
    // The player enters the world scene through the load handshake, so that the scene
    // counts it among its players.
    ASSERT_TRUE(host.RunAs("world", "server.MovePlayerToScene(game.players[1], scene)"));
    host.Update();
    host.PushClient(1, SceneLoaded(Id96::FromWords(0, 0, 1)));
    host.Update();
    host.Pop();
    ServerLog().clear();
    // The script finds both components by type, gives the player the character's game object and
    // seats the character; print("done") runs only if every assert passed.
    ASSERT_TRUE(host.RunAs("world", R"(
        local character = Object.FindFirstObjectByType(Character)
        local anchor = Object.FindFirstObjectByType(Anchor)
        assert(rawequal(character, hub.character) and rawequal(anchor, hub.anchor) and character.networkId ~= 0)
        game.players[1].character = character.gameObject
        character.anchor = anchor
        assert(rawequal(anchor.occupant, character))
        print("done")
    )"));
    host.Update();
    EXPECT_TRUE(LogContains("done"));
    EXPECT_FALSE(LogContains("failed"));
    // The network id is read from the script because OP_NID assigns it when the chunk runs; the
    // assert above shows that it is not zero.
    uint32_t networkId = host.Number("hub.character.networkId");
    std::vector<Forwarded> sent = host.PopForwarded();
    // Exactly one message is sent: seating the character adds none, and CharacterChanged goes only
    // to player 1.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::CharacterChanged);
    EXPECT_EQ(sent[0].playerIds, std::vector<uint32_t>{1});
    const auto* changed = sent[0].Reader().As<Wire::CharacterChanged>();
    EXPECT_EQ(changed->player_id(), 1u);
    EXPECT_EQ(changed->network_id(), networkId);
}

// A player's seated character goes when the player leaves or changes scene, or when a
// script destroys it: each time the seat's Exited comes at once, knows the player, and
// comes before another character takes the seat in the same update.
TEST(Characters, APlayersSeatedCharacterLeavesItsSeatAtOnceWhenItGoes)
{
    const Id96 worldId = Id96::FromWords(0, 0, 1);
    const Id96 lobbyId = Id96::FromWords(0, 0, 2);
    Tools::World content;
    content.assets.push_back(AgentScript());
    content.assets.push_back({worldId, Tools::AssetKind::World, "Worlds/Seats.world", ChunkSource("Seats", AgentLine("world") + R"(
        hub.one = OP_C(OP_G('One', '', 0, root, OP_NID(), 1, 0), OP_NID())
        hub.two = OP_C(OP_G('Two', '', 0, root, OP_NID(), 1, 0), OP_NID())
        hub.seat = OP_A(OP_G('Seat', '', 0, root, OP_NID(), 1, 0), 0)
    )")});
    // The lobby is an empty scene that the world script loads additively; the second case moves
    // the player there.
    content.assets.push_back({lobbyId, Tools::AssetKind::Scene, "Scenes/Lobby.scene", ChunkSource("Lobby", "")});
    content.classes.push_back({kAgentScriptName});

    struct Case
    {
        const char* name;
        // what makes the character go, and then seats the other one
        std::function<void(WorldServer&)> act;
    };
    // Each act makes player 1's character go and seats hub.two in the same update: for the leave a
    // PlayerDisconnected handler does it, in the other two cases the script itself does.
    const Case cases[] = {
        {"leaves",
         [](WorldServer& server) {
             server.host.Push(PlayerLeft(1));
             server.Step();
         }},
        {"changes scene",
         [](WorldServer& server) {
             server.As("world", "server.MovePlayerToScene(game.players[1], hub.lobby) hub.two.anchor = hub.seat");
         }},
        {"is destroyed", [](WorldServer& server) {
             server.As("world", "Object.Destroy(hub.one.gameObject) hub.two.anchor = hub.seat");
         }}};
    for (const Case& c : cases)
    {
        // Each case gets a fresh server, so seat, log and player start the same way every time.
        WorldServer server(content);
        server.As("world", R"(
            hub.here = scene
            hub.lobby = server.LoadSceneAdditive('Lobby')
            hub.log = {}
            hub.seat.Exited:Connect(function(_, who) table.insert(hub.log, "exited:" .. who.player.id) end)
            hub.seat.Entered:Connect(function(_, who) table.insert(hub.log, "entered:" .. who.gameObject.name) end)
            server.PlayerDisconnected:Connect(function() hub.two.anchor = hub.seat end)
        )");
        server.Enter(1, "here", worldId);
        // The log is reset after player 1's character takes the seat, so only the act's events are
        // compared.
        server.As("world", "game.players[1].character = hub.one.gameObject hub.one.anchor = hub.seat hub.log = {}");
        c.act(server);
        // This is checked before any further step: "exited:1" shows that Exited came at once and
        // could still read the player's id, ahead of "entered:Two".
        EXPECT_TRUE(server.host.Run(R"(assert(table.concat(hub.log, " ") == "exited:1 entered:Two",
                                             table.concat(hub.log, " ")))"))
            << c.name;
        // One more step must add no log entry and no error line, and must leave two seated.
        server.Step();
        EXPECT_FALSE(LogContains("expected")) << c.name;
        EXPECT_TRUE(server.host.Run("assert(#hub.log == 2 and rawequal(hub.seat.occupant, hub.two))")) << c.name;
    }
}

// A script may still hold an anchor whose game object was destroyed: the character
// holds none then, so writing none (or that anchor) changes nothing, and the next anchor
// is reported as taken from none.
TEST(Characters, AnAnchorDestroyedUnderAScriptCountsAsNone)
{
    Tools::World content;
    content.assets.push_back(AgentScript());
    content.assets.push_back({Id96::FromWords(0, 0, 1), Tools::AssetKind::World, "Worlds/Benches.world",
                              ChunkSource("Benches", AgentLine("world") + R"(
        hub.character = OP_C(OP_G('Sitter', '', 0, root, 0, 1, 0), 0)
        hub.seat = OP_A(OP_G('Seat', '', 0, root, 0, 1, 0), 0)
        hub.bench = OP_A(OP_G('Bench', '', 0, root, 0, 1, 0), 0)
    )")});
    content.classes.push_back({kAgentScriptName});
    WorldServer server(content);
    // Once the seat's object is destroyed, the character holds no anchor: writing nil or the
    // destroyed seat fires nothing, and taking the bench is reported as "bench from nil", not as a
    // move from the seat.
    server.As("world", R"(
        local c, seat, bench = hub.character, hub.seat, hub.bench
        local log = {}
        local function nameOf(anchor)
            return if anchor == nil then "nil" elseif rawequal(anchor, bench) then "bench" else "other"
        end
        c.AnchorChanged:Connect(function(new, old) table.insert(log, nameOf(new) .. " from " .. nameOf(old)) end)
        seat.Exited:Connect(function() table.insert(log, "seat exited") end)
        c.anchor = seat
        Object.Destroy(seat.gameObject)
        assert(c.anchor == nil)
        log = {}
        c.anchor = nil
        c.anchor = seat
        assert(#log == 0, table.concat(log, ", "))
        c.anchor = bench
        assert(table.concat(log, ", ") == "bench from nil", table.concat(log, ", "))
        assert(rawequal(c.anchor, bench) and rawequal(bench.occupant, c))
        print("done")
    )");
    // The script reaches its print only when every assert before it passed.
    EXPECT_TRUE(LogContains("done"));
    EXPECT_FALSE(LogContains("failed"));
}

} // namespace
} // namespace Quorvale::Test
