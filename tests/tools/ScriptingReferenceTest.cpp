// The scripting reference (docs/SCRIPTING.md) names everything a world's scripts can reach.
// The names are collected at run time from a real world server and a real client with the
// stand-in engine declared: every global of _G, and for each registered type every static
// function, static property, method and property (events are properties), and every value
// of an enum table.
//
// The matching rule: a name is documented when some inline code span of the document
// begins with it, followed by anything that cannot continue a name (the span's end, a
// blank, "("). Globals are written bare (`print`); static members, properties, events and
// enum values as `Type.name`; methods as `Type:Name`, or `Type.Name` for those called with
// a dot. A member is written under the type that registers it (a base's members under the
// base), and the members of an object global that took its type's name (`Chat`,
// `Payments`) under that name. Of Luau's own libraries (`math`) only the name is required:
// their members are Luau's.
//
// Left out, each for its reason:
// - names that begin with two underscores: the binding's own (`__foreign`, the host's raw
//   functions behind the engine types' members), which scripts do not use;
// - the test fixture's own real globals (`queues`, `hub`);
// - a world's own script classes, which the world declares (the server here runs a world
//   that declares none).
// The chunk functions of scene, prefab and asset files (`OP_G`, ...) and a script's
// sandbox globals (`self`, `__export0`) exist only in those sandboxes, where no walk of the
// shared globals finds them; the document describes them all the same.
#include "tests/client/EngineHost.h"
#include "tests/server/ServerHost.h"

#include <gtest/gtest.h>

#include <lualib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace Quorvale::Test {
namespace {

// Luau's own library tables: their members are Luau's, documented by Luau.
const std::set<std::string> kLuauLibraries = {"table", "os", "string", "math", "debug", "utf8", "bit32", "buffer"};
// The fixture's real globals (tests/server/ServerHost.h).
const std::set<std::string> kFixtureGlobals = {"queues", "hub"};

bool IsInternal(const std::string& name)
{
    return name.rfind("__", 0) == 0;
}

// Name to what it is, for the failure message.
using Names = std::map<std::string, std::string>;

// The string keys of the table at index, which holds members (not metamethods).
std::vector<std::string> StringKeys(lua_State* L, int index)
{
    std::vector<std::string> keys;
    if (!lua_istable(L, index))
        return keys;
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING)
            keys.emplace_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    return keys;
}

void AddMembers(lua_State* L, int metatable, const char* tableName, const std::string& prefix, const char* kind,
                Names& names)
{
    lua_rawgetfield(L, metatable, tableName);
    for (const std::string& key : StringKeys(L, -1))
        if (!IsInternal(key))
            names.emplace(prefix + key, kind);
    lua_pop(L, 1);
}

// The properties of the metatable at index, with their access.
void AddProperties(lua_State* L, int metatable, const std::string& prefix, const char* what, Names& names)
{
    lua_rawgetfield(L, metatable, "__getters");
    std::vector<std::string> getters = StringKeys(L, -1);
    lua_rawgetfield(L, metatable, "__setters");
    std::vector<std::string> setters = StringKeys(L, -1);
    lua_pop(L, 2);
    std::set<std::string> readable(getters.begin(), getters.end());
    std::set<std::string> writable(setters.begin(), setters.end());
    for (const std::set<std::string>* keys : {&readable, &writable})
    {
        for (const std::string& key : *keys)
        {
            if (IsInternal(key))
                continue;
            const char* access = !writable.contains(key) ? " (read-only)"
                                 : !readable.contains(key) ? " (write-only)"
                                                           : " (read/write)";
            names.emplace(prefix + key, std::string(what) + access);
        }
    }
}

// The members of the type's instances, whose metatable is registered under the type's name.
void AddInstanceMembers(lua_State* L, const std::string& name, Names& names)
{
    lua_getfield(L, LUA_REGISTRYINDEX, name.c_str());
    if (lua_istable(L, -1))
    {
        int instances = lua_gettop(L);
        AddMembers(L, instances, "__methods", name + ":", "method", names);
        AddProperties(L, instances, name + ".", "property or event", names);
    }
    lua_pop(L, 1);
}

// The members of the type whose table is at index, registered under name.
void AddTypeMembers(lua_State* L, int index, const std::string& name, Names& names)
{
    if (lua_getmetatable(L, index))
    {
        int statics = lua_gettop(L);
        AddMembers(L, statics, "__methods", name + ".", "static function", names);
        AddProperties(L, statics, name + ".", "static property", names);
        lua_pop(L, 1);
    }
    AddInstanceMembers(L, name, names);
}

// The name of the type of the value at index when it is an instance of a registered type.
std::string InstanceTypeName(lua_State* L, int index)
{
    std::string name;
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return name;
    if (lua_rawgetfield(L, -1, "__type") == LUA_TSTRING)
        name = lua_tostring(L, -1);
    lua_pop(L, 2);
    return name;
}

// Every name a script of L's VM can reach through the real globals.
Names CollectNames(lua_State* L)
{
    Names names;
    lua_checkstack(L, 16);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    int globals = lua_gettop(L);
    for (const std::string& name : StringKeys(L, globals))
    {
        if (IsInternal(name) || kFixtureGlobals.contains(name))
            continue;
        lua_rawgetfield(L, globals, name.c_str());
        int value = lua_gettop(L);
        if (!lua_istable(L, value))
        {
            names.emplace(name, "global");
            // An object that took its own type's name (Chat, Payments) is the only way to
            // that type's members.
            std::string typeName = InstanceTypeName(L, value);
            if (typeName == name)
                AddInstanceMembers(L, typeName, names);
        }
        else if (kLuauLibraries.contains(name))
        {
            names.emplace(name, "library");
        }
        else
        {
            lua_rawgetfield(L, value, "__type");
            bool isType = lua_islightuserdata(L, -1);
            lua_pop(L, 1);
            if (isType)
            {
                names.emplace(name, "type");
                AddTypeMembers(L, value, name, names);
            }
            else if (name == "_G")
            {
                names.emplace(name, "global");
            }
            else
            {
                // An enum: its names (a two-way enum also maps its numbers back).
                names.emplace(name, "enum");
                for (const std::string& key : StringKeys(L, value))
                {
                    lua_rawgetfield(L, value, key.c_str());
                    std::string number = lua_isnumber(L, -1) ? " " + std::to_string(lua_tointeger(L, -1)) : "";
                    lua_pop(L, 1);
                    if (!IsInternal(key))
                        names.emplace(name + "." + key, "enum value" + number);
                }
            }
        }
        lua_settop(L, globals);
    }
    lua_pop(L, 1);
    return names;
}

// The start of every inline code span of text: a name, optionally a member.
std::set<std::string> DocumentedNamesIn(const std::string& text)
{
    std::set<std::string> documented;
    static const std::regex span("`([A-Za-z_][A-Za-z0-9_]*(?:[.:][A-Za-z_][A-Za-z0-9_]*)?)(?![A-Za-z0-9_])[^`\n]*`");
    for (std::sregex_iterator it(text.begin(), text.end(), span), end; it != end; ++it)
        documented.insert((*it)[1]);
    return documented;
}

std::set<std::string> DocumentedNames(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return DocumentedNamesIn(text.str());
}

void ExpectDocumented(const Names& names, const char* side)
{
    std::set<std::string> documented = DocumentedNames(QV_SCRIPTING_REFERENCE);
    ASSERT_FALSE(documented.empty()) << "cannot read " << QV_SCRIPTING_REFERENCE;
    std::string missing;
    for (const auto& [name, kind] : names)
    {
        // A method may be written with the dot its callers use (GameServer's, Payments').
        std::string dotted = name;
        std::replace(dotted.begin(), dotted.end(), ':', '.');
        if (!documented.contains(name) && !documented.contains(dotted))
            missing += "\n  `" + name + "` (" + kind + ")";
    }
    if (!missing.empty())
        ADD_FAILURE() << QV_SCRIPTING_REFERENCE << " lacks what the " << side << " registers:" << missing;
}

TEST(ScriptingReference, CodeSpansDocumentTheNamesTheyBegin)
{
    struct Case
    {
        const char* text;
        const char* name;
        bool documented;
    };
    const Case cases[] = {
        {"`Vector3.new(x, y, z)` makes one", "Vector3.new", true},
        {"`Event:Connect(handler)`", "Event:Connect", true},
        {"`print`", "print", true},
        {"`Vector3.newer(x)`", "Vector3.new", false},
        {"`local v = Vector3.new(1, 2, 3)`", "Vector3.new", false},
        {"Vector3.new without backticks", "Vector3.new", false},
        {"`Vector3`.new", "Vector3.new", false},
        {"`Vector3.new\n`", "Vector3.new", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentedNamesIn(c.text).contains(c.name), c.documented) << c.text;
}

TEST(ScriptingReference, NamesEverythingTheWorldServerRegisters)
{
    ServerHost host(ArchiveWorld());
    ASSERT_NE(host.Game(), nullptr);
    Names names = CollectNames(host.Game()->MainState());
    // The walk itself: a global, a static function, a method, a property and an enum value.
    for (const char* name : {"print", "Object.Destroy", "Event:Connect", "Chat:CreateChannel", "Player.name", "StorageError.None"})
        EXPECT_TRUE(names.contains(name)) << name;
    ExpectDocumented(names, "world server");
}

TEST(ScriptingReference, NamesEverythingTheClientRegisters)
{
    EngineHost host;
    Names names = CollectNames(host.State());
    for (const char* name : {"print", "Timer.After", "Player.isLocal", "Material:SetFloat"})
        EXPECT_TRUE(names.contains(name)) << name;
    ExpectDocumented(names, "client");
}

} // namespace
} // namespace Quorvale::Test
