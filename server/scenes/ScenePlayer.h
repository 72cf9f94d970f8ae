// ScenePlayer: a world-server player as its scene sees it: a Player with its link to the
// scene it is in or moving to. The scenes sit below the players, so the server's player
// (ServerPlayer) derives from this rather than the scene knowing the server's player.
#pragma once

#include "game/network/Player.h"

#include <memory>

namespace Quorvale::Server {

class Scene;

class ScenePlayer : public Player
{
public:
    using Player::Player;

    // The scene the player is in or moving to; weak, since the scene holds its players.
    std::weak_ptr<Scene> scene;
};

} // namespace Quorvale::Server
