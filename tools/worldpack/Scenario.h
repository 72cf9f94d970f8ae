// Scenario: the run a world folder asks the stand-in host for (world.json's "scenario",
// described with the manifest in WorldFolder.h): how many frames, which players join and
// when, and what the players type and buy. The packer reads and checks it; only a host
// plays it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvale::Tools {

// The length of a run, at 30 frames a second, when the world says nothing.
inline constexpr int kDefaultScenarioFrames = 300;
// The players of a run when the world says nothing.
inline constexpr int kDefaultScenarioPlayers = 2;
// The most players a run plays. Each is a client with a VM of its own, and every client
// hears of every other, so a run's time grows about fourfold with each doubling: the
// sample world's 300 frames take about 2 s and 360 MB with 256 players, and 800 players
// took 817 MB and minutes.
inline constexpr int kMaxScenarioPlayers = 256;
// The frames a purchase the back end reports takes to reach the world: the stand-in back
// end's delay. Its player must be in the world from the purchase's frame until then.
inline constexpr int kPurchaseArrivalFrames = 3;

struct ScenarioPet
{
    std::string skeleton;
    std::string id;
    std::string name;
};

// Player n of a scenario (its position in the list, from 1) joins as player id n and
// user "user-n", and keeps both when it joins again.
struct ScenarioPlayer
{
    std::string name;
    // The ids of its clothing items, in the order worn.
    std::vector<std::string> outfit;
    std::optional<ScenarioPet> pet;
    // 0: before the first frame, with the world not yet loaded.
    int joins = 0;
    std::optional<int> leaves;
    std::optional<int> rejoins;

    // Whether the player is in the world during frame (it joins or rejoins at the start
    // of its frame, and leaves at the start of its frame).
    bool PresentAt(int frame) const
    {
        if (frame < joins)
            return false;
        if (!leaves || frame < *leaves)
            return true;
        return rejoins && frame >= *rejoins;
    }
};

// A line the player types in the channel of that name.
struct ScenarioChatLine
{
    int frame = 0;
    uint32_t player = 0;
    std::string channel;
    std::string text;
};

struct ScenarioWhisper
{
    int frame = 0;
    uint32_t player = 0;
    uint32_t to = 0;
    std::string text;
};

// A purchase the back end reports for the player's user.
struct ScenarioPurchase
{
    int frame = 0;
    uint32_t player = 0;
    std::string product;
};

struct Scenario
{
    int frames = kDefaultScenarioFrames;
    std::vector<ScenarioPlayer> players;
    std::vector<ScenarioChatLine> chat;
    std::vector<ScenarioWhisper> whispers;
    std::vector<ScenarioPurchase> purchases;
};

// "Player n": the name a scenario's player goes by when it names none.
inline std::string DefaultPlayerName(size_t number)
{
    return "Player " + std::to_string(number);
}

// Two players who join at once and stay for 300 frames; nobody types or buys.
inline Scenario DefaultScenario()
{
    Scenario scenario;
    for (size_t number = 1; number <= kDefaultScenarioPlayers; ++number)
        scenario.players.push_back({DefaultPlayerName(number), {}, std::nullopt, 0, std::nullopt, std::nullopt});
    return scenario;
}

} // namespace Quorvale::Tools
