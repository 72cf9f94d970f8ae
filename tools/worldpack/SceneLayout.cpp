// SceneLayout: the chunk run in a plain VM, inside a Luau function whose upvalues are the
// recording stand-ins; everything else it reads resolves to the VM's globals (the
// libraries) or, failing that, to an inert stand-in (the math types among them).
#include "tools/worldpack/SceneLayout.h"

#include <quorvale/quorvale.h>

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
local function __layoutNote(id, kind, object)
    if type(id) == "number" and id >= 1 and id <= __layoutTaken and id % 1 == 0 and __layoutHeld[id] == nil then
        __layoutHeld[id] = kind .. " " .. (__layoutNames[object] or "")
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
local function OP_B(object, id) __layoutNote(id, "Behaviour", object) return __layoutStub end
local function OP_C(object, id) __layoutNote(id, "Character", object) return __layoutStub end
local function OP_A(object, id) __layoutNote(id, "Anchor", object) return __layoutStub end
local function OP_AS() return __layoutStub end
local function OP_S() return __layoutStub end
local __layoutGlobals = getfenv(1)
local __layoutChunk = function(...)
)";

// After it: the record, one line for the count and one for each id, as "Kind name".
constexpr const char* kEpilogue = R"(
end
setfenv(__layoutChunk, setmetatable({}, { __index = function(_, key)
    local value = __layoutGlobals[key]
    if value == nil then return __layoutStub end
    return value
end }))
if not pcall(__layoutChunk) then return nil end
local lines = { tostring(__layoutTaken) }
for id = 1, __layoutTaken do lines[#lines + 1] = __layoutHeld[id] or "Nothing " end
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

// The chunk's prints and errors are the stand-ins' business, not the world's.
void Quiet(lua_State*, int32_t, const char*, const char*) {}

// One VM serves every chunk, each run in an environment of its own that it alone writes,
// and lives as long as the process: a host of the public header cannot free a VM it made
// without a game.
lua_State* LayoutVm()
{
    static lua_State* const L = [] {
        QvVMOptions options{Quiet, nullptr, 0};
        return qv_Lua_CreateVM(&options);
    }();
    return L;
}

std::optional<SceneLayout> ReadRecord(const std::string& record)
{
    std::istringstream lines(record);
    std::string line;
    if (!std::getline(lines, line) || line.empty() || line.find_first_not_of("0123456789") != std::string::npos ||
        line.size() > 9)
        return std::nullopt;
    size_t count = std::stoul(line);
    SceneLayout layout;
    while (std::getline(lines, line))
    {
        size_t space = line.find(' ');
        std::string kind = line.substr(0, space);
        SceneIdHolder holder;
        holder.object = space == std::string::npos ? "" : line.substr(space + 1);
        for (const KindName& entry : kKinds)
            if (kind == entry.name)
                holder.kind = entry.kind;
        layout.ids.push_back(std::move(holder));
    }
    if (layout.ids.size() != count)
        return std::nullopt;
    return layout;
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

std::optional<SceneLayout> FindSceneLayout(const std::string& source)
{
    lua_State* L = LayoutVm();
    if (L == nullptr)
        return std::nullopt;
    std::string wrapped = kPrelude + source + kEpilogue;
    QvByteCode* code = qv_Lua_Compile(wrapped.c_str());
    if (code == nullptr)
        return std::nullopt;
    std::optional<SceneLayout> layout;
    int32_t top = qv_Lua_GetTop(L);
    if (qv_Lua_Run(L, code, 1) == 1 && qv_Lua_GetTop(L) > top)
    {
        const char* record = qv_Lua_ToString(L, -1);
        if (record != nullptr)
            layout = ReadRecord(record);
    }
    qv_Lua_Pop(L, qv_Lua_GetTop(L) - top);
    qv_Lua_FreeByteCode(code);
    return layout;
}

} // namespace Quorvale::Tools
