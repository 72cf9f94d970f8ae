// A stand-in for the game behind the value stream: a settable script API version, test
// objects with network ids, and a literal loader that only records and echoes the text
// (the real one evaluates literals safely). Also registers the test types the value
// stream tests use: a 12-byte Struct, an object type, and an object type that writes
// itself as a literal.
#pragma once

#include "game/streams/ValueStreamContext.h"
#include "script/Type.h"
#include "script/VM.h"
#include "tests/support/ScriptHost.h"

#include <lualib.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvale::Test {

class TestValueStreamContext final : public ValueStreamContext
{
public:
    // Attach ties this context to the Lua state so that the static callbacks below can find it
    // through FromState; the destructor detaches it again.
    explicit TestValueStreamContext(lua_State* L)
        : L(L)
    {
        Attach(L, this);
        // The 12 bytes give TestVector room for the three floats that NewVector copies into its
        // payload.
        types.Add("TestVector", TypeFlagStruct, 12)
            .StaticMethod("new", NewVector)
            .Getter("x", GetX)
            .Getter("y", GetY)
            .Getter("z", GetZ);
        types.Add("TestObject", 0).StaticMethod("new", NewObject);
        // TestThing's __toliteral gives the text used when it is written as a literal.
        types.Add("TestThing", 0).StaticMethod("new", NewThing).Meta("__toliteral", ThingLiteral);
        types.Register(L);
    }

    ~TestValueStreamContext() { Attach(L, nullptr); }

    bool IsApiVersionAtLeast(int32_t major, int32_t minor, int32_t patch) override
    {
        ++versionQuestions;
        // Compares lexicographically: with the default 1.64.0, asking for 1.63.9 is true because
        // 64 > 63 decides before the patch numbers are compared. Every question is counted in
        // versionQuestions.
        return std::tie(version[0], version[1], version[2]) >= std::tie(major, minor, patch);
    }

    uint32_t GetNetworkId(lua_State*, int32_t, TypedUserData* value) override
    {
        auto found = networkIds.find(value);
        // The lookup is by the userdata's address, and 0 means not networked.
        return found != networkIds.end() ? found->second : 0;
    }

    void PushNetworkObject(lua_State* S, uint32_t networkId) override
    {
        auto found = objects.find(networkId);
        // An unknown id pushes nil, so the stack grows by one either way.
        if (found == objects.end())
            lua_pushnil(S);
        else
            Lua::PushRef(S, found->second);
    }

    bool LoadLiteral(lua_State* S, const std::string& chunkName, const std::string& text) override
    {
        // Every call is recorded, failing ones included. The text "fail" returns false without
        // pushing anything; any other text is pushed back as a plain string, not evaluated.
        literals.push_back({chunkName, text});
        if (text == "fail")
            return false;
        lua_pushlstring(S, text.data(), text.size());
        return true;
    }

    void SetVersion(int32_t major, int32_t minor, int32_t patch)
    {
        version[0] = major;
        version[1] = minor;
        version[2] = patch;
    }

    // Hash of a type name; the tests write it with U64 to name a type inside a stream.
    static TypeCode Code(const char* name) { return HashTypeName(name); }

    lua_State* L;
    HostTypes types;
    int32_t version[3] = {1, 64, 0};
    int versionQuestions = 0;
    // Keys are the userdata addresses recorded by NewObjectOf.
    std::map<const void*, uint32_t> networkIds;
    std::map<uint32_t, int32_t> objects; // network id -> registry reference
    std::vector<std::pair<std::string, std::string>> literals;

private:
    // Valid only while this context is attached to S.
    static TestValueStreamContext& Of(lua_State* S)
    {
        return static_cast<TestValueStreamContext&>(FromState(S));
    }

    // TestVector.new(x, y, z)
    static int NewVector(lua_State* S)
    {
        // Missing arguments default to 0, and each number narrows to float before its bytes go
        // into the payload.
        float xyz[3] = {float(luaL_optnumber(S, 1, 0)), float(luaL_optnumber(S, 2, 0)), float(luaL_optnumber(S, 3, 0))};
        TypedUserData* value = Lua::CheckTypeCode(S, Code("TestVector"))->NewUserData(S);
        std::memcpy(Payload(value), xyz, sizeof(xyz));
        return 1;
    }

    // i is 0, 1 or 2 for x, y or z, read from the payload's three floats.
    static int Component(lua_State* S, int i)
    {
        TypedUserData* value = Lua::CheckUserData(S, 1);
        float xyz[3];
        std::memcpy(xyz, Payload(value), sizeof(xyz));
        lua_pushnumber(S, xyz[i]);
        return 1;
    }
    static int GetX(lua_State* S) { return Component(S, 0); }
    static int GetY(lua_State* S) { return Component(S, 1); }
    static int GetZ(lua_State* S) { return Component(S, 2); }

    // TestObject.new(networkId) and TestThing.new(networkId): 0 or none is not networked.
    static int NewObject(lua_State* S) { return NewObjectOf(S, "TestObject"); }
    static int NewThing(lua_State* S) { return NewObjectOf(S, "TestThing"); }

    static int NewObjectOf(lua_State* S, const char* typeName)
    {
        // An absent id or 0 leaves the object without a network id, so GetNetworkId returns 0 for
        // it.
        auto networkId = uint32_t(luaL_optnumber(S, 1, 0));
        TypedUserData* value = Lua::CheckTypeCode(S, Code(typeName))->NewUserData(S);
        if (networkId != 0)
        {
            TestValueStreamContext& context = Of(S);
            context.networkIds[value] = networkId;
            // The registry reference keeps the new userdata alive so that PushNetworkObject can
            // push the same object later; a repeated id replaces the earlier entry.
            context.objects[networkId] = Lua::Ref(S, -1);
        }
        return 1;
    }

    static int ThingLiteral(lua_State* S)
    {
        // The same text for every TestThing; LoadLiteral in this context just pushes it back as a
        // string.
        lua_pushstring(S, "TestThing.new()");
        return 1;
    }
};

} // namespace Quorvale::Test
