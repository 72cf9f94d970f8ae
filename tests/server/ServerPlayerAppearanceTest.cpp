// The server player's pet and outfit: made from real join envelopes, changed by real
// appearance envelopes (the same pet kept, a new pet made, none dropped), re-broadcast
// to every client, and the checks of players whose members are gone.
#include "tests/server/AppearanceFixture.h"

#include "game/core/Game.h"
#include "game/network/Player.h"
#include "server/players/Pet.h"
#include "server/players/ServerPlayer.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Type = Wire::GameMessageType;

PetOptions Rex()
{
    return PetOptions{"dog", "rex1", "Rex"};
}

struct World
{
    ServerHost host{ArchiveWorld()};
    World()
    {
        host.Update();
        EXPECT_TRUE(host.Run(R"(
            function playerById(id)
                for _, p in game.players do
                    if p.id == id then return p end
                end
                return nil
            end
        )"));
    }
    std::vector<Forwarded> Push(const Bytes& envelope)
    {
        host.Push(envelope);
        host.Update();
        return host.PopForwarded();
    }
    // A full collection, then the safe point that runs what it released.
    void Collect()
    {
        lua_gc(host.Game()->MainState(), LUA_GCCOLLECT, 0);
        host.Update();
    }
    std::shared_ptr<Server::ServerPlayer> Player(uint32_t id)
    {
        return std::dynamic_pointer_cast<Server::ServerPlayer>(host.Game()->GetPlayer(id));
    }
};

TEST(ServerPlayerAppearance, AJoinBringsTheOutfitAndThePet)
{
    World world;
    PetOptions pet = Rex();
    pet.nft = true;
    world.Push(JoinWithAppearance(1, std::vector<std::string>{"hat", "shoes"}, pet));
    EXPECT_TRUE(world.host.Run(R"(
        local p = playerById(1)
        assert(p.hasPet)
        local pet = p.pet
        assert(pet.id == "dog_rex1" and pet.name == "Rex" and pet.skeletonId == "dog" and pet.isNFT)
        assert(rawequal(pet.owner, p) and rawequal(p.pet, pet))
        local items = p.outfit.clothing
        assert(#items == 2 and items[1].id == "hat" and items[1].color == 1 and items[2].id == "shoes")
        assert(rawequal(p.outfit, p.outfit))
    )"));
}

TEST(ServerPlayerAppearance, AbsentPartsOfAJoinAreNone)
{
    World world;
    world.Push(JoinWithAppearance(1, std::nullopt, std::nullopt));
    PetOptions bare{"cat", "", "", false};
    world.Push(JoinWithAppearance(2, std::vector<std::string>{}, bare));
    EXPECT_TRUE(world.host.Run(R"(
        local first = playerById(1)
        assert(not first.hasPet and first.pet == nil)
        assert(#first.outfit.clothing == 0 and first.outfit == CharacterOutfit.new({}))
        local pet = playerById(2).pet
        assert(pet.id == "cat_" and pet.name == "" and not pet.isNFT)
    )"));
}

TEST(ServerPlayerAppearance, AChangeKeepsTheSamePetAndReplacesADifferentOne)
{
    World world;
    world.Push(JoinWithAppearance(1, std::vector<std::string>{"hat"}, Rex()));
    world.Push(JoinWithAppearance(2, std::nullopt, std::nullopt));
    ASSERT_TRUE(world.host.Run("p = playerById(1) first = p.pet oldOutfit = p.outfit"));

    // Same skeleton and details id: the same object, refreshed.
    PetOptions renamed = Rex();
    renamed.name = "Rex II";
    std::vector<Forwarded> sent = world.Push(AppearanceUpdate(1, std::vector<std::string>{"cap", "boots"}, renamed));
    EXPECT_TRUE(world.host.Run(R"(
        assert(rawequal(p.pet, first) and first.name == "Rex II")
        assert(p.outfit ~= oldOutfit and #p.outfit.clothing == 2 and p.outfit.clothing[1].id == "cap")
    )"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), Type::AppearanceChanged);
    EXPECT_TRUE(sent[0].playerIds.empty());
    const auto* changed = sent[0].Reader().As<Wire::AppearanceChanged>();
    EXPECT_EQ(changed->player_id(), 1u);
    ASSERT_NE(changed->outfit(), nullptr);
    EXPECT_EQ(changed->outfit()->clothing()->size(), 2u);
    ASSERT_NE(changed->pet(), nullptr);
    EXPECT_EQ(changed->pet()->appearance()->name()->str(), "Rex II");

    // Another skeleton under the same details id: a new pet.
    PetOptions other = Rex();
    other.skeletonId = "wolf";
    world.Push(AppearanceUpdate(1, std::vector<std::string>{"cap"}, other));
    EXPECT_TRUE(world.host.Run(R"(
        second = p.pet
        assert(not rawequal(second, first) and second.id == "wolf_rex1" and rawequal(second.owner, p))
    )"));

    // No pet and no outfit: the pet goes, the outfit is empty, the clients hear of both.
    sent = world.Push(AppearanceUpdate(1, std::nullopt, std::nullopt));
    EXPECT_TRUE(world.host.Run("assert(not p.hasPet and p.pet == nil and #p.outfit.clothing == 0)"));
    ASSERT_EQ(sent.size(), 1u);
    const auto* cleared = sent[0].Reader().As<Wire::AppearanceChanged>();
    ASSERT_NE(cleared->outfit(), nullptr);
    EXPECT_EQ(cleared->pet(), nullptr);

    // The user record follows the appearance too.
    const UserRecord& user = world.Player(1)->GetUser()->GetRecord();
    EXPECT_EQ(user.pet, nullptr);
    // A change for a player nobody knows does nothing.
    EXPECT_TRUE(world.Push(AppearanceUpdate(9, std::vector<std::string>{"cap"}, Rex())).empty());
}

TEST(ServerPlayerAppearance, APetMadeByAChangeBelongsToThePlayer)
{
    World world;
    world.Push(JoinWithAppearance(1, std::vector<std::string>{"hat"}, std::nullopt));
    EXPECT_TRUE(world.host.Run("assert(not playerById(1).hasPet)"));
    world.Push(AppearanceUpdate(1, std::vector<std::string>{"hat"}, Rex()));
    EXPECT_TRUE(world.host.Run(R"(
        local p = playerById(1)
        assert(p.hasPet and p.pet.id == "dog_rex1" and rawequal(p.pet.owner, p))
    )"));
}

// Released members make a player read as no player, never a null dereference.
TEST(ServerPlayerAppearance, APlayerWithoutItsUserFailsTheCheck)
{
    World world;
    world.Push(JoinWithAppearance(1, std::vector<std::string>{"hat"}, Rex()));
    ASSERT_TRUE(world.host.Run("p = playerById(1) pet = p.pet"));
    world.Player(1)->ReleaseMembers();
    for (const char* member : {"p.hasPet", "p.pet", "p.outfit"})
    {
        ServerLog().clear();
        EXPECT_FALSE(world.host.Run(std::string("local x = ") + member)) << member;
        EXPECT_TRUE(LogContains("expected 'Player', got nil")) << member;
    }
    ServerLog().clear();
    EXPECT_FALSE(world.host.Run("p.character = nil"));
    EXPECT_TRUE(LogContains("expected 'Player', got nil"));
    // The released player let go of its pet; the pet still answers, without data.
    EXPECT_TRUE(world.host.Run("assert(pet.id == 'dog_rex1')"));
}

// Owner and pet hold each other; once the owner has left and scripts let go, the link is
// dropped and both go.
TEST(ServerPlayerAppearance, ALeftPlayerDropsThePetNoScriptHolds)
{
    World world;
    world.Push(JoinWithAppearance(1, std::vector<std::string>{"hat"}, Rex()));
    std::shared_ptr<Server::ServerPlayer> player = world.Player(1);
    std::weak_ptr<Server::Pet> pet = player->GetPet();
    ASSERT_FALSE(pet.expired());
    world.Push(PlayerLeft(1));
    EXPECT_TRUE(player->IsDisconnected());
    world.Collect();
    EXPECT_EQ(player->GetPet(), nullptr);
    EXPECT_TRUE(pet.expired());
}

TEST(ServerPlayerAppearance, APetScriptsHoldKeepsItsOwnerUntilTheScriptLetsGo)
{
    World world;
    world.Push(JoinWithAppearance(1, std::vector<std::string>{"hat"}, Rex()));
    ASSERT_TRUE(world.host.Run("pet = playerById(1).pet"));
    std::weak_ptr<Player> player = world.host.Game()->GetPlayer(1);
    world.Push(PlayerLeft(1));
    world.Collect();
    ASSERT_FALSE(player.expired());
    EXPECT_TRUE(world.host.Run("assert(pet.owner.isDisconnected and rawequal(pet.owner.pet, pet))"));
    ASSERT_TRUE(world.host.Run("pet = nil"));
    world.Collect();
    world.Collect();
    EXPECT_TRUE(player.expired());
}

} // namespace
} // namespace Quorvale::Test
