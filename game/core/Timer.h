// Timer: the script object that calls a function after an interval, once or repeatedly,
// driven by the game's ticker list. Its script environment keeps it alive until it is
// disposed; the ticker list only refers to it weakly.
#pragma once

#include "game/core/Game.h"
#include "game/core/Object.h"

#include <memory>

namespace Quorvale {

class Timer : public Object
{
public:
    static const TypeName typeName;

    Timer(std::shared_ptr<Lua::Environment> environment, int32_t callbackRef, float interval, bool repeating);
    ~Timer() override;

    void Dispose() override;
    void OnUnreferenced() override;
    uint32_t GetMemoryUsage() override;

    static std::shared_ptr<Timer> Create(std::shared_ptr<Lua::Environment> environment, int32_t callbackRef,
                                         float interval, bool repeating);
    static std::shared_ptr<Timer> Check(lua_State* L, int index);
    static void Register(lua_State* L);

    void Activate();
    void Stop();
    void Restart();
    void Tick(lua_State* L, float dt);

    bool IsRunning() const { return running; }
    float GetInterval() const { return interval; }

private:
    void ReleaseCallback();

    int32_t callbackRef;
    bool running = false;
    bool repeating;
    float elapsed = 0;
    float interval;
    Ticker ticker;
    bool keepAlive = true;
};

inline constexpr const char* kFunctionExpected = "function expected";

} // namespace Quorvale
