// Timers: creation from scripts, the per-frame tick, and their lifetime rules.
#include "game/core/Timer.h"

#include "game/core/Behaviour.h"
#include "game/core/ObjectChecks.h"
#include "game/core/ObjectEnvironment.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>

namespace Quorvale {

const TypeName Timer::typeName("Timer");

// The timer takes over the callback reference it is given and starts stopped; only Activate puts
// its ticker into the game's list.
Timer::Timer(std::shared_ptr<Lua::Environment> environment, int32_t function, float seconds, bool repeats)
    : Object(std::move(environment), typeName, nullptr, 0)
    , callbackRef(function)
    , repeating(repeats)
    , interval(seconds)
{
}

// The callback reference is released first; clearing the ticker's function and owner then drops
// what Create stored in it.
Timer::~Timer()
{
    ReleaseCallback();
    ticker.function = nullptr;
    ticker.owner.reset();
}

// Without a creation environment it returns at once and keeps the reference. Otherwise it takes
// the ticker out only while running, and sets callbackRef to 0, so a second call releases nothing
// more and Tick skips the call.
void Timer::ReleaseCallback()
{
    const std::shared_ptr<Lua::Environment>& environment = GetCreationEnvironment();
    if (!environment)
        return;
    Game* game = Game::TryOf(environment.get());
    if (running && game != nullptr)
        game->RemoveTicker(ticker);
    running = false;
    if (environment->GetVM() != nullptr)
        environment->GetVM()->Unref(callbackRef);
    callbackRef = 0;
}

void Timer::Dispose()
{
    // Untracking may drop the last owner while this runs.
    std::shared_ptr<Object> keepAlive = shared_from_this();
    // A timer without a creation environment skips releasing and untracking, and only the base
    // disposal runs.
    if (GetCreationEnvironment())
    {
        ReleaseCallback();
        ObjectEnvironment::UntrackObject(this);
    }
    Object::Dispose();
}

// Once scripts drop their last reference, a stopped timer is disposed now; a running one keeps
// ticking, and Tick disposes it after it has stopped.
void Timer::OnUnreferenced()
{
    keepAlive = false;
    if (!running)
        Dispose();
}

uint32_t Timer::GetMemoryUsage()
{
    return 216;
}

std::shared_ptr<Timer> Timer::Create(std::shared_ptr<Lua::Environment> environment, int32_t callbackRef, float interval,
                                     bool repeating)
{
    // The timer is tracked, and its ticker's owner and function are set, before Activate adds the
    // ticker, so the first tick finds both. The lambda's cast holds because each timer's ticker
    // owner is that timer.
    auto timer = std::make_shared<Timer>(std::move(environment), callbackRef, interval, repeating);
    ObjectEnvironment::TrackObject(timer.get());
    timer->ticker.owner = timer;
    timer->ticker.function = [](lua_State* L, const std::shared_ptr<Object>& owner, float dt) {
        static_cast<Timer*>(owner.get())->Tick(L, dt);
    };
    timer->Activate();
    return timer;
}

// Calling it again while running does nothing; with no game reachable, the timer stays stopped.
void Timer::Activate()
{
    if (running)
        return;
    Game* game = Game::TryOf(GetCreationEnvironment().get());
    if (game == nullptr)
        return;
    running = true;
    game->AddTicker(ticker);
}

void Timer::Stop()
{
    if (!running)
        return;
    running = false;
    if (Game* game = Game::TryOf(GetCreationEnvironment().get()))
        game->RemoveTicker(ticker);
}

void Timer::Restart()
{
    elapsed = 0;
    Activate();
}

// With interval 1, elapsed 0.9 and dt 1.5, elapsed becomes 2.4, so a repeating timer fires once
// and keeps 1.4, then fires again on the next frame, however short it is.
void Timer::Tick(lua_State* L, float dt)
{
    elapsed += dt;
    if (elapsed < interval)
        return;
    if (repeating)
    {
        // At most one firing per frame: a long frame leaves the rest for the next one.
        elapsed -= interval;
    }
    else
    {
        // A one-shot timer stops before its callback runs, so the callback can call Start or
        // Restart to arm it again; the check below then sees it running and does not dispose it.
        elapsed = 0;
        Stop();
    }
    // This holds the timer through the callback, which may drop every other owner.
    std::shared_ptr<Object> self = shared_from_this();
    if (callbackRef != 0)
        if (std::shared_ptr<Lua::Environment> environment = GetCreationEnvironment())
            environment->CallRef(L, callbackRef, 0, 0);
    if (!running && !keepAlive)
        Dispose();
}

std::shared_ptr<Timer> Timer::Check(lua_State* L, int index)
{
    return CheckObjectOf<Timer>(L, index);
}

namespace {

// Argument 1 is the interval and argument 2 the function. The reference is taken on a pushed copy,
// so argument 2 stays in place, and the timer runs in the owning behaviour's script environment.
int MakeTimer(lua_State* L, bool repeating)
{
    float interval = float(luaL_checknumber(L, 1));
    luaL_argcheck(L, lua_isfunction(L, 2), 2, kFunctionExpected);
    // The owner check raises before any reference is taken.
    std::shared_ptr<Behaviour> owner = GetFunctionOwnerBehaviourAt(L, 2);
    lua_pushvalue(L, 2);
    int32_t callbackRef = lua_ref(L, -1);
    lua_pop(L, 1);
    std::shared_ptr<Lua::Environment> environment = owner->GetScriptEnvironment();
    std::shared_ptr<Timer> timer = Timer::Create(environment, callbackRef, interval, repeating);
    timer->Push(L, false);
    return 1;
}

// The optional third argument chooses repeating and defaults to true, so new(interval, fn) behaves
// like Every.
int New(lua_State* L)
{
    luaL_checknumber(L, 1);
    bool repeating = luaL_optboolean(L, 3, true);
    return MakeTimer(L, repeating);
}

int Every(lua_State* L)
{
    return MakeTimer(L, true);
}

int After(lua_State* L)
{
    return MakeTimer(L, false);
}

int Start(lua_State* L)
{
    Timer::Check(L, 1)->Activate();
    return 0;
}

int Stop(lua_State* L)
{
    Timer::Check(L, 1)->Stop();
    return 0;
}

int Restart(lua_State* L)
{
    Timer::Check(L, 1)->Restart();
    return 0;
}

int GetIntervalOfTimer(lua_State* L)
{
    lua_pushnumber(L, double(Timer::Check(L, 1)->GetInterval()));
    return 1;
}

int GetEnabled(lua_State* L)
{
    lua_pushboolean(L, Timer::Check(L, 1)->IsRunning());
    return 1;
}

// Every repeats and After fires once; new lets the script choose.
const TypeMember timerStatics[] = {
    {"new", New},
    {"Every", Every},
    {"After", After},
    {nullptr, nullptr},
};

const TypeMember timerMethods[] = {
    {"Start", Start},
    {"Stop", Stop},
    {"Restart", Restart},
    {nullptr, nullptr},
};

const TypeMember timerGetters[] = {
    {"interval", GetIntervalOfTimer},
    {"enabled", GetEnabled},
    {nullptr, nullptr},
};

} // namespace

void Timer::Register(lua_State* L)
{
    TypeDescriptor descriptor{};
    descriptor.name = typeName.name.c_str();
    // Timer's base type is registered as Object.
    descriptor.baseCode = Object::typeName.code;
    descriptor.staticMethods = timerStatics;
    descriptor.methods = timerMethods;
    descriptor.getters = timerGetters;
    Lua::VM::FromState(L).RegisterType(descriptor, L);
}

} // namespace Quorvale
