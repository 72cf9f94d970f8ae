// ChatHost: how the chat finds the chat of the game a script runs in. The chat sits
// below the server, so the server answers this interface rather than the chat asking
// for the server; only the world server implements it.
#pragma once

#include <memory>

namespace Quorvale::Server {

class ServerChat;

class ChatHost
{
public:
    // Null until the server has made its chat.
    virtual const std::shared_ptr<ServerChat>& GetChat() const = 0;

protected:
    ~ChatHost() = default;
};

} // namespace Quorvale::Server
