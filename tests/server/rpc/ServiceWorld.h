// ServiceWorld: a world server of the fixture connected to the stand-in back end, with
// one player (id 1, user "u1") joined, for the tests of the back-end services. Scripts
// run as the fixture's world script; what they send reaches the back end at once, and
// its answers come back on the steps that follow.
#pragma once

#include "schema/ServerEnvelope_generated.h"
#include "tests/server/BackEndLink.h"
#include "tests/server/ServerHost.h"
#include "tools/backend/StorageAnswers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace Quorvale::Test {

inline constexpr uint32_t kPlayerId = 1;
inline constexpr const char* kUserId = "u1";

struct ServiceWorld
{
    ServerHost host{ArchiveWorld()};
    BackEndLink link;

    explicit ServiceWorld(int delayFrames = 0)
        : link(host, delayFrames)
    {
        JoinOptions user;
        user.userId = kUserId;
        host.Push(PlayerJoined(kPlayerId, user));
        link.Step();
    }

    Tools::BackEnd::StandInBackEnd& BackEnd() { return link.BackEnd(); }
    Tools::BackEnd::StorageStore& Store() { return BackEnd().GetStore<Tools::BackEnd::StorageStore>(); }

    // Runs source as a world script and hands what it sent to the back end.
    bool Run(const std::string& source)
    {
        bool ran = host.Run(source);
        link.Pop();
        return ran;
    }
    void Step(int frames = 1) { link.Steps(frames); }
    // Whether the Luau condition holds for the fixture's scripts.
    bool Holds(const std::string& condition) { return host.Number("(" + condition + ") and 1 or 0") == 1; }

    // The log's last line, for failure messages.
    static std::string LastLog() { return ServerLog().empty() ? std::string() : ServerLog().back(); }

    size_t RequestCount() const { return link.Requests().size(); }
    // The payload of the request at index, verified, as the table T; null for another kind.
    template <class T> const T* RequestAs(size_t index) const
    {
        const Wire::RpcRequestEnvelope* request = link.Request(index);
        return request != nullptr ? Tools::BackEnd::RequestPayload<T>(*request) : nullptr;
    }
};

} // namespace Quorvale::Test
