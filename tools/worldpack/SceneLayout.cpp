// SceneLayout: the chunk run in a Luau state of the packer's own, inside a Luau function
// whose upvalues are the recording stand-ins; everything else it reads resolves to the
// state's globals (the libraries) or, failing that, to an inert stand-in (the math types
// among them). The state is made for one chunk and closed after it, under a budget: the
// chunk is the world's code, run before any host watches it.
#include "tools/worldpack/SceneLayout.h"

#include <quorvale/quorvale.h>

#include <lua.h>
#include <lualib.h>

#include <cstdlib>
#include <optional>
#include <sstream>

namespace Quorvale::Tools {
namespace {

// Before the chunk's source. The chunk sees the chunk functions as upvalues, as the server
// gives them as globals of its sandbox; what it reads besides comes from its environment,
// set below. The inert stand-in answers every use with itself, so a chunk that passes
// fields, positions or assets along runs through.
constexpr const char* kPrelude = R"(local __layoutNames = setmetatable({}, { __mode = "k" })
local __layoutHeld = {}
local __layoutTaken = 0
local __layoutStub
local function __layoutSelf() return __layoutStub end
local __layoutMeta = {
    __index = __layoutSelf, __newindex = function() end, __call = __layoutSelf,
    __add = __layoutSelf, __sub = __layoutSelf, __mul = __layoutSelf, __div = __layoutSelf,
    __idiv = __layoutSelf, __mod = __layoutSelf, __pow = __layoutSelf, __unm = __layoutSelf,
    __concat = __layoutSelf, __len = function() return 0 end,
    __lt = function() return false end, __le = function() return false end,
    __iter = function() return next, {} end,
}
__layoutStub = setmetatable({}, __layoutMeta)
local function __layoutObject(name)
    local object = setmetatable({}, __layoutMeta)
    __layoutNames[object] = (string.gsub(tostring(name), "%c", " "))
    return object
end
local function __layoutNote(id, kind, object, script)
    if type(id) == "number" and id >= 1 and id <= __layoutTaken and id % 1 == 0 and __layoutHeld[id] == nil then
        if type(script) ~= "string" or #script ~= 24 or string.find(script, "%X") then script = "" end
        __layoutHeld[id] = kind .. "\t" .. string.lower(script) .. "\t" .. (__layoutNames[object] or "")
    end
end
local OP_P = __layoutObject("")
local function OP_NID() __layoutTaken += 1 return __layoutTaken end
local function OP_G(name, _, _, _, id, _, transformId)
    local object = __layoutObject(name)
    __layoutNote(id, "GameObject", object)
    __layoutNote(transformId, "Transform", object)
    return object
end
local function OP_B(object, id, script) __layoutNote(id, "Behaviour", object, script) return __layoutStub end
local function OP_C(object, id) __layoutNote(id, "Character", object) return __layoutStub end
local function OP_A(object, id) __layoutNote(id, "Anchor", object) return __layoutStub end
local function OP_AS() return __layoutStub end
local function OP_S() return __layoutStub end
local __layoutGlobals = getfenv(1)
local __layoutChunk = function(...)
)";

// After it: the record, one line for the count and one for each id, as "Kind\tscript\tname".
constexpr const char* kEpilogue = R"(
end
setfenv(__layoutChunk, setmetatable({}, { __index = function(_, key)
    local value = __layoutGlobals[key]
    if value == nil then return __layoutStub end
    return value
end }))
if not pcall(__layoutChunk) then return nil end
local lines = { tostring(__layoutTaken) }
for id = 1, __layoutTaken do lines[#lines + 1] = __layoutHeld[id] or "Nothing\t\t" end
return table.concat(lines, "\n")
)";

struct KindName
{
    const char* name;
    SceneIdHolder::Kind kind;
};

constexpr KindName kKinds[] = {
    {"Nothing", SceneIdHolder::Kind::Nothing},     {"Behaviour", SceneIdHolder::Kind::Behaviour},
    {"GameObject", SceneIdHolder::Kind::GameObject}, {"Transform", SceneIdHolder::Kind::Transform},
    {"Character", SceneIdHolder::Kind::Character}, {"Anchor", SceneIdHolder::Kind::Anchor},
};

// What one layout run has spent. Once a bound is passed the run is over: every interrupt
// from then on raises, so a chunk that catches the error with pcall cannot go on.
struct Budget
{
    uint64_t steps = 0;
    size_t memory = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kLayoutTime;
    bool spent = false;
};

// The clock is read at every this many steps: cheap, and soon enough.
constexpr uint64_t kStepsPerClockReading = 256;

// The state's allocator: a block that would take the state past kLayoutMemory is refused
// (Luau raises "not enough memory"); freeing and shrinking always succeed.
void* Allocate(void* data, void* block, size_t oldSize, size_t newSize)
{
    Budget& budget = *static_cast<Budget*>(data);
    if (newSize == 0)
    {
        std::free(block);
        budget.memory -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && newSize - oldSize > kLayoutMemory - budget.memory)
    {
        budget.spent = true;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown == nullptr)
        return nullptr;
    budget.memory = budget.memory - oldSize + newSize;
    return grown;
}

// Called at every loop's turn and call (gc < 0), and at collector steps (gc >= 0), where
// raising is not allowed.
void Interrupt(lua_State* L, int gc)
{
    if (gc >= 0)
        return;
    void* data = nullptr;
    lua_getallocf(L, &data);
    Budget& budget = *static_cast<Budget*>(data);
    ++budget.steps;
    if (budget.steps > kLayoutSteps ||
        (budget.steps % kStepsPerClockReading == 0 && std::chrono::steady_clock::now() > budget.deadline))
        budget.spent = true;
    if (budget.spent)
        luaL_error(L, "the layout's budget is spent");
}

// The chunk's prints are the stand-ins' business, not the world's.
int Silent(lua_State*)
{
    return 0;
}

SceneLayout NotRunThrough()
{
    return SceneLayout{SceneLayout::Outcome::NotRunThrough, {}};
}

SceneLayout ReadRecord(const std::string& record)
{
    std::istringstream lines(record);
    std::string line;
    if (!std::getline(lines, line) || line.empty() || line.find_first_not_of("0123456789") != std::string::npos ||
        line.size() > 9)
        return NotRunThrough();
    size_t count = std::stoul(line);
    SceneLayout layout;
    while (std::getline(lines, line))
    {
        size_t kindEnd = line.find('\t');
        size_t scriptEnd = kindEnd == std::string::npos ? std::string::npos : line.find('\t', kindEnd + 1);
        if (scriptEnd == std::string::npos)
            return NotRunThrough();
        std::string kind = line.substr(0, kindEnd);
        SceneIdHolder holder;
        holder.script = line.substr(kindEnd + 1, scriptEnd - kindEnd - 1);
        holder.object = line.substr(scriptEnd + 1);
        for (const KindName& entry : kKinds)
            if (kind == entry.name)
                holder.kind = entry.kind;
        layout.ids.push_back(std::move(holder));
    }
    if (layout.ids.size() != count)
        return NotRunThrough();
    return layout;
}

// Runs the compiled chunk in a fresh state under budget; the record it returns, or
// nothing.
std::optional<std::string> RunChunk(const QvByteCode& code, Budget& budget)
{
    lua_State* L = lua_newstate(Allocate, &budget);
    if (L == nullptr)
        return std::nullopt;
    luaL_openlibs(L);
    lua_pushcfunction(L, Silent, "print");
    lua_setglobal(L, "print");
    lua_callbacks(L)->interrupt = Interrupt;
    std::optional<std::string> record;
    if (luau_load(L, "=layout", static_cast<const char*>(code.data), size_t(code.size), 0) == 0 &&
        lua_pcall(L, 0, 1, 0) == LUA_OK && !budget.spent)
    {
        size_t length = 0;
        if (const char* text = lua_tolstring(L, -1, &length))
            record.emplace(text, length);
    }
    lua_close(L);
    return record;
}

} // namespace

std::string SceneIdHolder::Describe() const
{
    std::string name = "\"" + object + "\"";
    switch (kind)
    {
    case Kind::Behaviour:
        return "a behaviour of " + name;
    case Kind::GameObject:
        return "the game object " + name;
    case Kind::Transform:
        return "the transform of " + name;
    case Kind::Character:
        return "the character of " + name;
    case Kind::Anchor:
        return "the anchor of " + name;
    case Kind::Nothing:
        break;
    }
    return "nothing (an id the chunk takes and gives to no object)";
}

SceneLayout FindSceneLayout(const std::string& source)
{
    try
    {
        std::string wrapped = kPrelude + source + kEpilogue;
        QvByteCode* code = qv_Lua_Compile(wrapped.c_str());
        if (code == nullptr)
            return NotRunThrough();
        // Luau's compiler reports a failure as bytecode that starts with a zero byte.
        Budget budget;
        std::optional<std::string> record;
        if (code->size > 0 && static_cast<const char*>(code->data)[0] != 0)
            record = RunChunk(*code, budget);
        qv_Lua_FreeByteCode(code);
        if (budget.spent)
            return SceneLayout{SceneLayout::Outcome::Unfinished, {}};
        return record ? ReadRecord(*record) : NotRunThrough();
    }
    catch (const std::exception&)
    {
        // Out of memory in the packer itself: nothing is known of the scene.
        return NotRunThrough();
    }
}

} // namespace Quorvale::Tools
