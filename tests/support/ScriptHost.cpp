// The test host's VM, callbacks and host type builder.
#include "tests/support/ScriptHost.h"

#include "script/Environment.h"
#include "script/VM.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Quorvale::Test {

namespace {

// One map for every host, keyed by each VM's main thread, so callbacks that get only a lua_State
// can find their host.
std::map<lua_State*, ScriptHost*>& Hosts()
{
    static std::map<lua_State*, ScriptHost*> hosts;
    return hosts;
}

} // namespace

bool TracebackRun()
{
    // The variable is read once, on the first call; only the exact text "1" turns the mode on, so
    // "true" leaves it off.
    static const bool on = [] {
        const char* value = std::getenv("QV_TEST_TRACEBACK");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

ScriptHost::ScriptHost(bool traceback)
{
    Lua::VMOptions options{OnLog, OnRequire, uint8_t(traceback ? 1 : 0)};
    L = qv_Lua_CreateVM(&options);
    Hosts()[L] = this;
}

ScriptHost::~ScriptHost()
{
    // A bare host never frees its VM (a game owns it); the tests do, so leaks stay visible.
    Hosts().erase(L);
    delete qv_Lua_FreeVM(L);
}

ScriptHost& ScriptHost::Of(lua_State* L)
{
    // Looking up the main thread lets a coroutine's state find the host of its VM.
    auto found = Hosts().find(lua_mainthread(L));
    if (found == Hosts().end())
        throw std::logic_error("no test host for this state");
    return *found->second;
}

void ScriptHost::OnLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    // hasTrace keeps a null trace apart from an empty one, since both are stored as "".
    Of(L).log.push_back({level, message != nullptr ? message : "<null>", trace != nullptr ? trace : "", trace != nullptr});
}

void ScriptHost::OnRequire(lua_State* L, const char* name)
{
    ScriptHost& host = Of(L);
    auto found = host.modules.find(name);
    if (found == host.modules.end())
    {
        lua_pushnil(L);
        return;
    }
    Lua::ByteCode* code = qv_Lua_Compile(found->second.c_str());
    // A leading "=" makes Luau use the rest as the chunk name as it stands, so an error in module
    // util reads like "util:3: ...".
    std::string chunkName = std::string("=") + name;
    Lua::ByteCode* named = qv_Lua_CreateByteCode(code->data, code->size, chunkName.c_str());
    qv_Lua_FreeByteCode(code);
    // A result of 0 is a failed run; nil stands in as the module's value.
    if (qv_Lua_Run(L, named, 1) == 0)
        lua_pushnil(L);
    qv_Lua_FreeByteCode(named);
}

int32_t ScriptHost::Run(const std::string& source, int32_t nresults, const char* chunkName)
{
    Lua::ByteCode* compiled = qv_Lua_Compile(source.c_str());
    Lua::ByteCode* code = qv_Lua_CreateByteCode(compiled->data, compiled->size, chunkName);
    qv_Lua_FreeByteCode(compiled);
    int32_t result = qv_Lua_Run(L, code, nresults);
    qv_Lua_FreeByteCode(code);
    return result;
}

bool ScriptHost::Eval(const std::string& source)
{
    // On a failure the stack is cut back to this top, so nothing is left behind; on success the
    // one result stays.
    int top = lua_gettop(L);
    if (Run(source, 1) != 0)
        return true;
    lua_settop(L, top);
    return false;
}

std::string ScriptHost::EvalString(const std::string& source)
{
    if (!Eval(source))
        return "";
    // A value that is neither string nor number gives null here and so ""; a number such as 42
    // gives "42".
    const char* text = lua_tostring(L, -1);
    std::string result = text != nullptr ? text : "";
    lua_pop(L, 1);
    return result;
}

std::vector<std::string> ScriptHost::Messages(int32_t level) const
{
    std::vector<std::string> messages;
    for (const LogLine& line : log)
        if (line.level == level)
            messages.push_back(line.message);
    return messages;
}

std::string ScriptHost::WithoutPosition(const std::string& message)
{
    // For "=test:3: boom" the digits after the first colon are followed by ": ", giving "boom";
    // with no digits there, or a newline before the colon, the message comes back whole.
    size_t colon = message.find(':');
    if (colon == std::string::npos || message.find('\n') < colon)
        return message;
    size_t digits = colon + 1;
    while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9')
        ++digits;
    if (digits == colon + 1 || message.compare(digits, 2, ": ") != 0)
        return message;
    return message.substr(digits + 2);
}

std::vector<std::string> ScriptHost::ErrorTexts() const
{
    std::vector<std::string> texts;
    for (const std::string& message : Errors())
        texts.push_back(WithoutPosition(message));
    return texts;
}

HostTypes& HostTypes::Add(const char* name, uint16_t flags, uint16_t size, const char* base)
{
    entries.push_back(Entry{name, flags, size, base != nullptr ? base : "", {}});
    return *this;
}

HostTypes& HostTypes::Member(int list, const char* name, lua_CFunction function)
{
    // A deque keeps earlier names' c_str pointers valid as more are added; members go to the last
    // type added, so Add must come first.
    names.emplace_back(name);
    entries.back().members[list].push_back(TypeMember{names.back().c_str(), function});
    return *this;
}

const TypeDescriptor* HostTypes::Descriptors()
{
    descriptors.clear();
    for (Entry& entry : entries)
    {
        const TypeMember* lists[7];
        for (int i = 0; i < 7; ++i)
        {
            std::vector<TypeMember>& members = entry.members[i];
            // Each list ends with a null entry, added only when missing, so calling Descriptors
            // again does not add a second.
            if (members.empty() || members.back().name != nullptr)
                members.push_back(TypeMember{nullptr, nullptr});
            lists[i] = members.data();
        }
        TypeCode baseCode = entry.base.empty() ? 0 : Lua::GetTypeCode(entry.base.c_str());
        descriptors.push_back(TypeDescriptor{entry.name.c_str(), 0, baseCode, entry.flags, entry.size, lists[0],
                                             lists[1], lists[2], lists[3], lists[4], lists[5], lists[6]});
    }
    // An all-zero descriptor ends the array; the pointer lasts until the next call, which clears
    // and refills it.
    descriptors.push_back(TypeDescriptor{});
    return descriptors.data();
}

} // namespace Quorvale::Test
