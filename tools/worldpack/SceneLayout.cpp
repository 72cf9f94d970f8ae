// SceneLayout: the chunk compiled as a chunk of its own and run in a Luau state of the
// packer's own, with an environment that gives the recording stand-ins of the chunk
// functions; everything else it reads resolves to the state's globals (the libraries) or,
// failing that, to an inert stand-in named after what it stands for. The state lives in a
// child process made for one chunk, which the parent ends at the time bound whatever the
// chunk is doing: the chunk is the world's code, run before any host watches it.
#include "tools/worldpack/SceneLayout.h"

#include "tools/worldpack/WorldPack.h"

#include <quorvale/quorvale.h>

#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The sanitizer reserves terabytes of address space for its shadow: a limit on the child's
// address space would fail it at once, so there the allocator's cap alone bounds memory.
#define QV_LAYOUT_ADDRESS_LIMIT (!QV_LAYOUT_SANITIZED)

namespace Quorvale::Tools {
namespace {

// The layout's own chunk, called with the scene's chunk function, the maker of stand-ins,
// the reader of ids as the server reads them, and the function that ends the chunk's
// budget of steps. The chunk reads the chunk functions as globals of its environment, as
// the server gives them in its sandbox. A stand-in answers every use with a stand-in named
// after the use ("OP_P.layer", "Vector3.new()"), so a chunk that passes fields, positions
// or assets along runs through, and a library that refuses one names it ("got
// OP_P.layer"): that error is the server's to answer, not the chunk's.
// Every library function the layout uses is taken here, before the chunk runs: a chunk
// that replaces the libraries' functions changes nothing of what the layout writes.
// Returns the record (a line for the count, one for each id as "Kind\tscript\tname", one
// for the return as "R\twhat", one for each id referred to as "B\tline\tid\tgiven"), or
// false, the error, the name of the stand-in the error names, if any, and the chunk's
// line where it raised (0 when none is known); the error is nil when its text could not
// be made (its __tostring failed).
constexpr const char* kLayoutSource = R"layout(local chunk, newStandIn, readId, chunkEnded = ...
local type, tostring, pcall, xpcall, next = type, tostring, pcall, xpcall, next
local setmetatable, getmetatable, getfenv, setfenv = setmetatable, getmetatable, getfenv, setfenv
local sub, find, lower, gsub, match = string.sub, string.find, string.lower, string.gsub, string.match
local clone, concat = table.clone, table.concat
local info = debug.info
local standIns = {}
local standInNames = {}
local template = {}
local function StandIn(name)
    if #name > 120 then name = sub(name, 1, 120) end
    local found = standIns[name]
    if found then return found end
    local meta = clone(template)
    meta.__type = name
    meta.__tostring = function() return name end
    local standIn = newStandIn(meta)
    standIns[name] = standIn
    standInNames[standIn] = name
    return standIn
end
local function Either(a, b) if standInNames[a] then return a end return b end
template.__index = function(self, key)
    return StandIn(standInNames[self] .. (type(key) == "string" and "." .. key or "[]"))
end
template.__newindex = function() end
template.__call = function(self) return StandIn(standInNames[self] .. "()") end
for _, event in { "__add", "__sub", "__mul", "__div", "__idiv", "__mod", "__pow", "__concat" } do
    template[event] = Either
end
template.__unm = function(self) return self end
template.__len = function() return 0 end
template.__lt = function() return false end
template.__le = function() return false end
template.__iter = function() return next, {} end

local objectNames = {}
local held = {}
local taken = 0
local function Note(id, kind, object, script)
    if type(id) == "number" and id >= 1 and id <= taken and id % 1 == 0 and held[id] == nil then
        held[id] = kind .. "\t" .. (script or "") .. "\t" .. (objectNames[object] or "")
    end
end
-- The line of the chunk's own top-level statement running now: a call from a function of
-- the chunk, or through pcall, is told where the chunk's run reaches it. A call from
-- where the chunk's own frame is not on the stack (a coroutine) is told at the innermost
-- line of the chunk's source.
local function ChunkLine()
    local top, inner = 0, 0
    local level = 3
    while true do
        local source, at, f = info(level, "slf")
        if source == nil then break end
        if f == chunk and at and at > 0 then
            top = at
        elseif inner == 0 and source ~= "=layout" and source ~= "=[C]" and at and at > 0 then
            inner = at
        end
        level += 1
    end
    return top > 0 and top or inner
end
-- Each id OP_B and OP_AS are given, once for each form it is shown in, at the line of its
-- first use: the packer tells those the server will not answer. The forms that show as the
-- id itself (its case variants) are one.
local references = {}
local referenced = { B = {}, S = {} }
local function Refer(kind, id, given)
    local key = id .. "\t" .. given
    if referenced[kind][key] then return end
    referenced[kind][key] = true
    references[#references + 1] = kind .. "\t" .. tostring(ChunkLine()) .. "\t" .. key
end
local objectMeta = getmetatable(StandIn("OP_G()"))
local chunkFunctions = {
    OP_P = StandIn("OP_P"),
    OP_NID = function() taken += 1 return taken end,
    OP_G = function(name, _, _, _, id, _, transformId)
        -- Each object one of its own, so that two of one name stay two.
        local object = setmetatable({}, objectMeta)
        standInNames[object] = "OP_G()"
        objectNames[object] = (gsub(tostring(name), "%c", " "))
        Note(id, "GameObject", object)
        Note(transformId, "Transform", object)
        return object
    end,
    OP_B = function(object, id, script)
        local read, given = readId("B", script)
        Note(id, "Behaviour", object, read)
        if read then Refer("B", read, given) end
        return StandIn("OP_B()")
    end,
    OP_C = function(object, id) Note(id, "Character", object) return StandIn("OP_C()") end,
    OP_A = function(object, id) Note(id, "Anchor", object) return StandIn("OP_A()") end,
    OP_AS = function(id)
        local read, given = readId("S", id)
        if read then Refer("S", read, given) end
        return StandIn("OP_AS()")
    end,
    OP_S = function() return StandIn("OP_S()") end,
}
local globals = getfenv(1)
setfenv(chunk, setmetatable(chunkFunctions, { __index = function(_, key)
    local value = globals[key]
    if value == nil then return StandIn(key) end
    return value
end }))
local line = 0
local ran, failure, behaviours = xpcall(chunk, function(failure)
    -- The innermost function of the chunk's own on the stack is where it raised.
    for level = 2, 200 do
        local source, at = info(level, "sl")
        if source == nil then break end
        if source ~= "=layout" and source ~= "=[C]" and at and at > 0 then
            line = at
            break
        end
    end
    return failure
end)
if not ran then
    local message = failure
    if type(failure) ~= "string" then
        local made, text = pcall(tostring, failure)
        chunkEnded()
        if not made or type(text) ~= "string" then return false, nil, "", line end
        message = text
    end
    chunkEnded()
    -- A library's refusal of an argument ends the message: "(number expected, got X)",
    -- where X is no longer than a stand-in's name. Only that end is read, however long the
    -- message.
    local named = match(sub(message, -200), "%(%a+ expected, got (.*)%)$")
    return false, message, named and standIns[named] and named or "", line
end
chunkEnded()
-- What the chunk returns where the array of its behaviours belongs: "" for one, else
-- the type it returned, or "*" for a table holding what OP_B did not make.
local returned = ""
if type(behaviours) ~= "table" then
    returned = type(behaviours)
else
    local behaviour = StandIn("OP_B()")
    for _, value in next, behaviours do
        if value ~= behaviour then
            returned = "*"
            break
        end
    end
end
local lines = { tostring(taken) }
for id = 1, taken do lines[#lines + 1] = held[id] or "Nothing\t\t" end
lines[#lines + 1] = "R\t" .. returned
for _, reference in references do lines[#lines + 1] = reference end
return concat(lines, "\n")
)layout";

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
    // The CPU time the child may spend, from its start.
    std::chrono::nanoseconds cpu{0};
    // The bound that CPU time stands for: the layout's own, or the pack's.
    LayoutBound timeBound = LayoutBound::Time;
    LayoutBound spent = LayoutBound::None;
    // The clock the CPU time is read by.
    const LayoutClock* clock = &LayoutClock::System();
    // Set once the chunk's own run is over: what the layout does after it (reading its
    // error, writing the record) spends none of the chunk's steps.
    bool chunkEnded = false;
};

// The clock is read at every this many steps, so that a chunk ends cleanly at its
// bound as a rule; the parent's kill is for a step that does not come back.
constexpr uint64_t kStepsPerClockReading = 256;
// How often the parent reads the child's CPU time while it waits for the layout.
constexpr std::chrono::milliseconds kWatchInterval{20};

std::chrono::nanoseconds CpuTime(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return std::chrono::nanoseconds::zero();
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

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
        budget.spent = LayoutBound::Memory;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown == nullptr)
    {
        budget.spent = LayoutBound::SystemMemory;
        return nullptr;
    }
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
    if (budget.spent == LayoutBound::None && budget.steps > kLayoutSteps && !budget.chunkEnded)
        budget.spent = LayoutBound::Steps;
    if (budget.spent == LayoutBound::None && budget.steps % kStepsPerClockReading == 0 &&
        budget.clock->Cpu(CpuTime(CLOCK_PROCESS_CPUTIME_ID)) > budget.cpu)
        budget.spent = budget.timeBound;
    if (budget.spent != LayoutBound::None)
        luaL_error(L, "the layout's budget is spent");
}

// The chunk's prints are the stand-ins' business, not the world's.
int Silent(lua_State*)
{
    return 0;
}

// A stand-in: a userdata, whose metatable's __type names it in the libraries' errors.
int NewStandIn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_newuserdata(L, 0);
    lua_pushvalue(L, 1);
    lua_setmetatable(L, -2);
    return 1;
}

// chunkEnded(): the chunk's run is over, and its steps with it.
int EndChunk(lua_State* L)
{
    void* data = nullptr;
    lua_getallocf(L, &data);
    static_cast<Budget*>(data)->chunkEnded = true;
    return 0;
}

// readId(kind, value): the id the server looks up for what OP_B ("B") or OP_AS ("S") was
// given, as 24 lower-case hexadecimal digits ("" where it looks up none), and what was
// given as a line shows it ("" when it is that id, in any case); nothing for what is
// neither a text nor a number (a stand-in, whose id only a server knows). OP_B reads the
// text of a string or number as hexadecimal digits (Id96::FromHex); OP_AS only a string
// of exactly 24 characters.
int ReadId(lua_State* L)
{
    bool asset = luaL_checkstring(L, 1)[0] == 'S';
    int type = lua_type(L, 2);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return 0;
    lua_pushvalue(L, 2);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string_view given(text, length);
    std::string id;
    if (!asset || (type == LUA_TSTRING && length == Id96::kHexLength))
        id = IdText(Id96::FromHex(text));
    bool same = id.size() == length && std::equal(id.begin(), id.end(), given.begin(), [](char a, char b) {
                    return a == std::tolower(static_cast<unsigned char>(b));
                });
    std::string shown = same ? std::string() : Printable(Echoed(given));
    lua_pushlstring(L, id.data(), id.size());
    lua_pushlstring(L, shown.data(), shown.size());
    return 2;
}

// The child's reply through the pipe: its first byte says what follows.
constexpr char kReplyRecord = 'K';
constexpr char kReplyError = 'E';        // then '1' when a stand-in is named, else '0'; the error
constexpr char kReplyNoText = 'T';       // then '0' for an empty text, '1' for one not made; the line
constexpr char kReplyNoCompile = 'C';
constexpr char kReplyUnfinished = 'U';   // then the bound's number

bool Load(lua_State* L, const std::vector<uint8_t>& code, const std::string& chunkName)
{
    return luau_load(L, chunkName.c_str(), reinterpret_cast<const char*>(code.data()), code.size(), 0) == 0;
}

// The layout's own chunk, compiled once for every layout of the process. Luau's compiler
// reports a failure as bytecode that starts with a zero byte: empty then.
const std::vector<uint8_t>& LayoutCode()
{
    static const std::vector<uint8_t> code = [] {
        std::vector<uint8_t> bytes;
        if (QvByteCode* compiled = qv_Lua_Compile(kLayoutSource))
        {
            const auto* data = static_cast<const uint8_t*>(compiled->data);
            if (compiled->size > 0 && data[0] != 0)
                bytes.assign(data, data + compiled->size);
            qv_Lua_FreeByteCode(compiled);
        }
        return bytes;
    }();
    return code;
}

std::string Unfinished(LayoutBound bound)
{
    return std::string(1, kReplyUnfinished) + char('0' + int(bound));
}

// Runs the chunk in a fresh state under budget; the reply to send.
std::string LayOut(const std::string& name, const std::vector<uint8_t>& code, Budget& budget)
{
    lua_State* L = lua_newstate(Allocate, &budget);
    if (L == nullptr)
        return Unfinished(LayoutBound::SystemMemory);
    luaL_openlibs(L);
    lua_pushcfunction(L, Silent, "print");
    lua_setglobal(L, "print");
    lua_callbacks(L)->interrupt = Interrupt;
    std::string reply(1, kReplyNoCompile);
    if (LayoutCode().empty() || !Load(L, LayoutCode(), "=layout"))
        reply = Unfinished(budget.spent == LayoutBound::Memory ? LayoutBound::Memory : LayoutBound::SystemMemory);
    else if (Load(L, code, "=" + name))
    {
        lua_pushcfunction(L, NewStandIn, "newStandIn");
        lua_pushcfunction(L, ReadId, "readId");
        lua_pushcfunction(L, EndChunk, "chunkEnded");
        if (lua_pcall(L, 4, 4, 0) != LUA_OK)
        {
            // The layout's own code raised (a bound it then names, below, as a rule).
            size_t length = 0;
            const char* error = lua_tolstring(L, -1, &length);
            reply = std::string(1, kReplyError) + '0' + Echoed(error ? std::string(error, length) : std::string());
        }
        else if (lua_toboolean(L, -4) && lua_isstring(L, -4))
        {
            size_t length = 0;
            const char* record = lua_tolstring(L, -4, &length);
            reply = kReplyRecord + std::string(record, length);
        }
        else if (size_t length = 0; lua_isnil(L, -3) || (lua_tolstring(L, -3, &length) && length == 0))
            reply = std::string(1, kReplyNoText) + (lua_isnil(L, -3) ? '1' : '0') +
                    std::to_string(int64_t(lua_tonumber(L, -1)));
        else
        {
            const char* error = lua_tolstring(L, -3, &length);
            const char* named = lua_tostring(L, -2);
            reply = std::string(1, kReplyError) + (named && *named ? '1' : '0') +
                    Echoed(error ? std::string(error, length) : std::string());
        }
    }
    lua_close(L);
    if (budget.spent != LayoutBound::None)
        return Unfinished(budget.spent);
    return reply;
}

bool WriteAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

// The child's own CPU limit, in the system's whole seconds: half a second past the time
// its bound stands for, at least one.
rlim_t CpuLimitSeconds(const LayoutClock& clock, std::chrono::nanoseconds bound)
{
    auto system = clock.SystemCpu(bound) + std::chrono::milliseconds(500);
    return rlim_t(std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(system).count()));
}

// The child's limits, below what the parent keeps: CPU time just past the bound, for a
// parent that cannot end it, and (outside the sanitizer) address space a little past the
// cap, for memory taken beside the allocator. It dies with the parent. Past its CPU limit
// the child is sent SIGXCPU, a second before the hard limit's SIGKILL, so that its end
// tells the bound; where the hard limit cannot be raised (one inherited, for a process
// without the right) the soft limit goes below it.
void LimitChild(rlim_t cpuSeconds, pid_t parent)
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent)
        _exit(1);
    rlimit cpu{cpuSeconds, cpuSeconds + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0 && getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_max != RLIM_INFINITY &&
        cpu.rlim_max > 1)
    {
        cpu.rlim_cur = std::min(cpuSeconds, cpu.rlim_max - 1);
        setrlimit(RLIMIT_CPU, &cpu);
    }
#if QV_LAYOUT_ADDRESS_LIMIT
    // The process's size now (the first field of statm, in pages), plus room for the
    // compiler and eight times the state's cap.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages > 0)
    {
        rlim_t size = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(kLayoutMemory) * 8;
        rlimit address{size, size};
        setrlimit(RLIMIT_AS, &address);
    }
#endif
}

// The bounds the parent keeps on a child.
struct Watch
{
    pid_t child;
    const LayoutClock* clock;
    std::chrono::nanoseconds cpu;
    LayoutBound cpuBound;
    std::chrono::steady_clock::time_point wallDeadline;
    LayoutBound wallBound;
};

// Reads what the child sends until it closes the pipe; the bound it ran past first, with
// the reply left unfinished, should it spend its CPU time or its wall-clock time before
// (or send more than a layout's state could hold).
LayoutBound ReceiveReply(int fd, const Watch& watch, std::string& reply)
{
    clockid_t childClock;
    bool clocked = clock_getcpuclockid(watch.child, &childClock) == 0;
    char chunk[65536];
    for (;;)
    {
        if (clocked && watch.clock->Cpu(CpuTime(childClock)) > watch.cpu)
            return watch.cpuBound;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(watch.wallDeadline - watch.clock->Now());
        if (left.count() <= 0)
            return watch.wallBound;
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, int(std::min<int64_t>(left.count(), kWatchInterval.count())));
        if ((ready < 0 && errno == EINTR) || ready == 0)
            continue;
        if (ready < 0)
            return watch.wallBound;
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return LayoutBound::None;
        if (reply.size() + size_t(got) > kLayoutMemory + 16)
            return watch.cpuBound;
        reply.append(chunk, size_t(got));
    }
}

SceneLayout NotRunThrough(SceneLayout::Failure failure, std::string error = {}, bool needsServer = false)
{
    return SceneLayout{SceneLayout::Outcome::NotRunThrough, {}, std::move(error), needsServer, LayoutBound::None,
                       failure};
}

// The packer's own failure to lay the chunk out, which says nothing of the chunk.
SceneLayout NotLaidOut(std::string why)
{
    return SceneLayout{SceneLayout::Outcome::Failed, {}, std::move(why)};
}

SceneLayout UnfinishedLayout(LayoutBound bound)
{
    return SceneLayout{SceneLayout::Outcome::Unfinished, {}, {}, false, bound};
}

constexpr const char* kUnreadable = "its process sent what is no layout";

// An id as the layout writes it: 24 lower-case hexadecimal digits.
bool IsIdText(const std::string& text)
{
    return text.size() == Id96::kHexLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A line's number as the layout writes it: up to nine digits.
bool IsLineNumber(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// What the layout writes where a chunk's second result belongs: nothing for an array of
// behaviours, "*" for another table, else a type's name.
bool IsReturned(const std::string& text)
{
    for (const char* written : {"", "*", "nil", "boolean", "number", "string", "function", "userdata", "thread",
                                "buffer", "vector"})
        if (text == written)
            return true;
    return false;
}

// The longest given id the layout writes: a cut text, each byte written out in at most
// four.
constexpr size_t kMaxGivenBytes = 4 * (kMaxEchoedBytes + 32);

// The record as the layout writes it; a record that is not (a chunk that reached the
// layout's own code) is refused whole, so nothing of it is ever echoed.
SceneLayout ReadRecord(const std::string& record)
{
    std::istringstream lines(record);
    std::string line;
    if (!std::getline(lines, line) || !IsLineNumber(line))
        return NotLaidOut(kUnreadable);
    size_t count = std::stoul(line);
    SceneLayout layout;
    while (layout.ids.size() < count && std::getline(lines, line))
    {
        size_t kindEnd = line.find('\t');
        size_t scriptEnd = kindEnd == std::string::npos ? std::string::npos : line.find('\t', kindEnd + 1);
        if (scriptEnd == std::string::npos)
            return NotLaidOut(kUnreadable);
        std::string kind = line.substr(0, kindEnd);
        SceneIdHolder holder;
        holder.script = line.substr(kindEnd + 1, scriptEnd - kindEnd - 1);
        holder.object = line.substr(scriptEnd + 1);
        const KindName* known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                             [&](const KindName& entry) { return kind == entry.name; });
        if (known == std::end(kKinds) || (!holder.script.empty() && !IsIdText(holder.script)))
            return NotLaidOut(kUnreadable);
        holder.kind = known->kind;
        layout.ids.push_back(std::move(holder));
    }
    if (layout.ids.size() != count || !std::getline(lines, line) || line.rfind("R\t", 0) != 0 ||
        !IsReturned(line.substr(2)))
        return NotLaidOut(kUnreadable);
    layout.returned = line.substr(2);
    while (std::getline(lines, line))
    {
        // "B\tline\tid\tgiven", the kind B or S; the given text last, tabs and all.
        size_t lineEnd = line.find('\t', 2);
        size_t idEnd = lineEnd == std::string::npos ? std::string::npos : line.find('\t', lineEnd + 1);
        if (line.size() < 2 || (line[0] != 'B' && line[0] != 'S') || line[1] != '\t' || idEnd == std::string::npos)
            return NotLaidOut(kUnreadable);
        std::string number = line.substr(2, lineEnd - 2);
        std::string id = line.substr(lineEnd + 1, idEnd - lineEnd - 1);
        std::string given = line.substr(idEnd + 1);
        if (!IsLineNumber(number) || (!id.empty() && !IsIdText(id)) || given.size() > kMaxGivenBytes ||
            Printable(given) != given)
            return NotLaidOut(kUnreadable);
        layout.references.push_back({line[0] == 'B' ? SceneLayout::Reference::Kind::Script
                                                    : SceneLayout::Reference::Kind::Asset,
                                     uint32_t(std::stoul(number)), std::move(id), std::move(given)});
    }
    return layout;
}

SceneLayout ReadReply(const std::string& reply)
{
    if (reply.empty())
        return NotLaidOut(kUnreadable);
    switch (reply[0])
    {
    case kReplyRecord:
        return ReadRecord(reply.substr(1));
    case kReplyNoCompile:
        return NotRunThrough(SceneLayout::Failure::DoesNotCompile);
    case kReplyNoText:
        if (reply.size() >= 3 && reply.size() <= 12 && (reply[1] == '0' || reply[1] == '1') &&
            reply.find_first_not_of("0123456789", 2) == std::string::npos)
        {
            SceneLayout layout = NotRunThrough(reply[1] == '1' ? SceneLayout::Failure::TextNotMade
                                                               : SceneLayout::Failure::NoText);
            layout.line = uint32_t(std::stoul(reply.substr(2)));
            return layout;
        }
        break;
    case kReplyError:
        if (reply.size() >= 2)
            return NotRunThrough(SceneLayout::Failure::Raises, reply.substr(2), reply[1] == '1');
        break;
    case kReplyUnfinished:
        if (reply.size() == 2 && reply[1] > '0' && reply[1] <= '0' + int(LayoutBound::Pack))
            return UnfinishedLayout(LayoutBound(reply[1] - '0'));
        break;
    default:
        break;
    }
    return NotLaidOut(kUnreadable);
}

} // namespace

std::string SceneIdHolder::Describe() const
{
    // The name is the world's: a hostile one costs a line, not megabytes.
    std::string name = "\"" + Echoed(object) + "\"";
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

std::string DescribeBound(LayoutBound bound)
{
    switch (bound)
    {
    case LayoutBound::Steps:
        return "it ran past the layout's " + std::to_string(kLayoutSteps / 1'000'000) + " million steps";
    case LayoutBound::Memory:
        return "it ran past the layout's " + std::to_string(kLayoutMemory >> 20) + " MiB";
    case LayoutBound::SystemMemory:
        return "there was not enough memory for it";
    case LayoutBound::Time:
        return "it ran past the layout's " + std::to_string(kLayoutTime.count() / 1000) + " seconds of CPU time";
    case LayoutBound::Pack:
        return "the pack's " + std::to_string(kPackLayoutTime.count() / 1000) + " seconds of CPU time for layouts ran out";
    case LayoutBound::Wall:
        return "it ran past the layout's " + std::to_string(kLayoutTime.count() * kLayoutWallFactor / 1000) +
               " seconds of wall-clock time";
    case LayoutBound::PackWall:
        return "the pack's " + std::to_string(kPackLayoutTime.count() * kLayoutWallFactor / 1000) +
               " seconds of wall-clock time for layouts ran out";
    case LayoutBound::None:
        break;
    }
    return "";
}

const LayoutClock& LayoutClock::System()
{
    static const LayoutClock system;
    return system;
}

SceneLayout FindSceneLayout(const std::string& name, const std::vector<uint8_t>& code, PackLayoutTime& pack)
{
    if (code.empty())
        return NotRunThrough(SceneLayout::Failure::DoesNotCompile);
    const LayoutClock& clock = *pack.clock;
    auto now = clock.Now();
    if (pack.cpuLeft <= std::chrono::nanoseconds::zero())
        return UnfinishedLayout(LayoutBound::Pack);
    if (now >= pack.wallDeadline)
        return UnfinishedLayout(LayoutBound::PackWall);
    Budget budget;
    budget.clock = &clock;
    budget.cpu = std::min<std::chrono::nanoseconds>(kLayoutTime, pack.cpuLeft);
    budget.timeBound = pack.cpuLeft < kLayoutTime ? LayoutBound::Pack : LayoutBound::Time;
    Watch watch{0, &clock, budget.cpu, budget.timeBound, now + budget.cpu * kLayoutWallFactor, LayoutBound::Wall};
    if (pack.wallDeadline < watch.wallDeadline)
        watch.wallDeadline = pack.wallDeadline, watch.wallBound = LayoutBound::PackWall;
    rlim_t cpuLimit = CpuLimitSeconds(clock, budget.cpu);
    // Compiled here, once, rather than in every child.
    LayoutCode();

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return NotLaidOut(std::string("no pipe to its process: ") + std::strerror(errno));
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0)
    {
        int failure = errno;
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return NotLaidOut(std::string("no process to lay it out in: ") + std::strerror(failure));
    }
    if (child == 0)
    {
        // Nothing of the parent's runs here: no destructor, no stream flushed twice.
        close(pipeEnds[0]);
        LimitChild(cpuLimit, parent);
        std::string reply;
        try
        {
            reply = LayOut(name, code, budget);
        }
        catch (const std::exception&)
        {
            reply = Unfinished(LayoutBound::SystemMemory);
        }
        _exit(WriteAll(pipeEnds[1], reply) ? 0 : 1);
    }
    close(pipeEnds[1]);
    watch.child = child;
    std::string reply;
    LayoutBound overrun = budget.timeBound;
    try
    {
        overrun = ReceiveReply(pipeEnds[0], watch, reply);
    }
    catch (const std::exception&)
    {
        reply.clear();
    }
    close(pipeEnds[0]);
    if (overrun != LayoutBound::None)
        kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR)
    {
    }
    // The child's CPU time is the pack's spent, whatever became of the child.
    auto spent = std::chrono::seconds(usage.ru_utime.tv_sec) + std::chrono::microseconds(usage.ru_utime.tv_usec) +
                 std::chrono::seconds(usage.ru_stime.tv_sec) + std::chrono::microseconds(usage.ru_stime.tv_usec);
    pack.cpuLeft -= clock.Cpu(spent);
    if (overrun != LayoutBound::None)
        return UnfinishedLayout(overrun);
    // Its own CPU limit: SIGXCPU as a rule; SIGKILL, which the parent did not send, once
    // it has spent the time of a limit it could not set below its hard one.
    rlimit inherited{};
    getrlimit(RLIMIT_CPU, &inherited);
    rlim_t limitSeconds = inherited.rlim_max == RLIM_INFINITY ? cpuLimit : std::min<rlim_t>(cpuLimit, inherited.rlim_max);
    auto limit = std::chrono::seconds(int64_t(limitSeconds));
    if (WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && spent >= limit)))
        return UnfinishedLayout(budget.timeBound);
    if (WIFSIGNALED(status))
        return NotLaidOut("its process ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return NotLaidOut("its process ended without its layout");
    try
    {
        return ReadReply(reply);
    }
    catch (const std::exception&)
    {
        return NotLaidOut("not enough memory to read its layout");
    }
}

} // namespace Quorvale::Tools
