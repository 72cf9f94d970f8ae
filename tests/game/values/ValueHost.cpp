// The values fixture: the shared describe helper and globals.
#include "tests/game/values/ValueHost.h"

#include "game/core/ObjectRegistry.h"
#include "script/VM.h"

namespace Quorvale::Test {

namespace {

// Lua source of describe, added to the behaviour's script. NaN is caught by x ~= x, because NaN is
// the only number unequal to itself. Tables show only their length, so {1, 'a'} reads "{2}". For
// userdata, a readable non-nil networkId marks an object ("#4660" for id 0x1234). Otherwise each
// of x, y, z and w is read under pcall and kept when it exists and is not nil, so Vector2(1, 2)
// reads "(1 2)".
constexpr const char* kDescribe = R"lua(
function describe(x)
    local kind = type(x)
    if kind == "number" and x ~= x then return "NaN" end
    if kind == "table" then return "{" .. #x .. "}" end
    if kind ~= "userdata" then return tostring(x) end
    local isObject, id = pcall(function() return x.networkId end)
    if isObject and id ~= nil then return "#" .. tostring(id) end
    local parts = {}
    for _, key in ipairs({"x", "y", "z", "w"}) do
        local has, component = pcall(function() return x[key] end)
        if has and component ~= nil then table.insert(parts, describe(component)) end
    end
    return "(" .. table.concat(parts, " ") .. ")"
end
)lua";

} // namespace

ValueHost::ValueHost(bool server)
{
    game.game->SetServer(server);
    // The behaviour's script environment is where Script runs and where describe is defined.
    behaviour = game.AddBehaviour(kDescribe);
}

void ValueHost::Expose(const char* name, const std::shared_ptr<Object>& object)
{
    object->Push(State(), false);
    // The global is set in the behaviour's environment, so Script sees it; a chunk run through
    // game.Run does not.
    Environment()->SetGlobal(State(), name);
}

std::shared_ptr<Object> ValueHost::Global(const char* name)
{
    lua_State* L = State();
    Environment()->GetGlobal(L, name);
    // Gives an empty pointer when the global holds no object.
    std::shared_ptr<Object> object = GetObjectArg(L, -1);
    lua_pop(L, 1);
    return object;
}

std::shared_ptr<Player> ValueHost::NewPlayer(uint32_t id)
{
    return std::make_shared<Player>(game.VM().RootEnvironment(), id, nullptr, nullptr, 0);
}

void ValueHost::Protected(const std::function<void(lua_State*)>& body)
{
    game.VM().Protected(State(), 0, 0, [&](lua_State* S) { body(S); });
    // A failure is reported once; it must not unwind the next script as well.
    game.VM().TakeLastStatus();
}

} // namespace Quorvale::Test
