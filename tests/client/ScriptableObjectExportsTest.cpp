// Client scriptable objects as the host drives them: every run runs the chunk, the run's
// answer, the refusals, the memory estimate and disposal of the sandbox's objects.
#include "tests/client/EngineHost.h"

#include "game/core/Object.h"
#include "game/core/ObjectRef.h"
#include "script/Environment.h"

#include <gtest/gtest.h>

#include <lualib.h>

namespace Quorvale::Test {
namespace {

TEST(ScriptableObjectExportsTest, EveryRunRunsTheChunkInTheObjectsSandbox)
{
    EngineHost host;
    lua_State* L = host.State();
    QvObjectRef* object = host.CreateScriptableObject(5);
    ASSERT_NE(object, nullptr);
    auto code = ByteCodeOf("runs = (runs or 0) + 1  print(runs, self ~= nil and 'self' or 'none', __export0, label)");
    int top = lua_gettop(L);
    for (int run = 0; run < 2; ++run)
    {
        lua_pushnumber(L, 7);
        lua_pushstring(L, "label");
        lua_pushstring(L, "a");
        EXPECT_EQ(qv_GameClient_RunScriptableObject(L, object, code.get(), 1, 1), 1);
        EXPECT_EQ(lua_gettop(L), top);
    }
    EXPECT_EQ(host.Prints(), (Strings{"1 self 7 a", "2 self 7 a"}));
    // The sandbox is the object's own: the root never sees its globals.
    EXPECT_TRUE(host.Run("print(tostring(runs), tostring(label))"));
    EXPECT_EQ(host.Prints().back(), "nil nil");
    EXPECT_EQ(object->object->GetNetworkId(), 0xC0000005u);
}

TEST(ScriptableObjectExportsTest, RunAnswersZeroWhenTheChunkFailsOrIsRefused)
{
    EngineHost host;
    lua_State* L = host.State();
    QvObjectRef* object = host.CreateScriptableObject();
    QvObjectRef* behaviour = host.CreateBehaviour();
    // Type code 0 makes a plain ScriptableObject, which has no script of its own.
    QvObjectRef* plain = qv_GameClient_CreateScriptableObject(L, 0, nullptr, 0);
    // What the compiler gives for source that does not parse: bytecode that fails to load.
    auto unparsable = ByteCodeOf("this is not (");
    QvByteCode& broken = *unparsable;
    auto raises = ByteCodeOf("error('failed here')");
    auto fine = ByteCodeOf("");
    struct Case
    {
        QvObjectRef* ref;
        const QvByteCode* code;
        int32_t globalCount;
        std::string error;
    };
    const Case cases[] = {
        {object, &broken, 0, ""},
        {object, raises.get(), 0, "failed here"},
        {nullptr, fine.get(), 0, "expected 'LuaScriptableObject', got 'nil'"},
        {behaviour, fine.get(), 0, "expected 'LuaScriptableObject', got 'LuaBehaviour"},
        {object, fine.get(), 1, "count 1 is out of range"},
        {object, nullptr, 0, "null bytecode"},
        {plain, fine.get(), 0, "expected 'LuaScriptableObject', got 'ScriptableObject"},
    };
    int top = lua_gettop(L);
    for (const Case& c : cases)
    {
        host.ClearLog();
        EXPECT_EQ(qv_GameClient_RunScriptableObject(L, c.ref, c.code, c.globalCount, 0), 0) << c.error;
        EXPECT_EQ(lua_gettop(L), top);
        ASSERT_EQ(host.ErrorTexts().size(), 1u) << c.error;
        if (!c.error.empty())
        {
            EXPECT_NE(host.ErrorTexts().front().find(c.error), std::string::npos) << host.ErrorTexts().front();
        }
    }
    EXPECT_EQ(qv_GameClient_RunScriptableObject(nullptr, object, fine.get(), 0, 0), 0);
    EXPECT_EQ(qv_GameClient_RunScriptableObject(L, object, fine.get(), 0, 0), 1);
    qv_Game_DisposeObject(plain);
}

TEST(ScriptableObjectExportsTest, MemoryEstimateAndDisposalFollowTheSandbox)
{
    EngineHost host;
    lua_State* L = host.State();
    QvObjectRef* object = host.CreateScriptableObject();
    std::shared_ptr<Object> held = object->object;
    EXPECT_EQ(held->GetMemoryUsage(), 17u * 16u);
    auto code = ByteCodeOf("a, b, c = Event.new('a'), Event.new('b'), Event.new('c')");
    ASSERT_EQ(qv_GameClient_RunScriptableObject(L, object, code.get(), 0, 0), 1) << host.ErrorTexts().front();
    EXPECT_EQ(held->GetMemoryUsage(), (3u + 17u) * 16u);

    held->GetEnvironment()->PushTable(L);
    lua_getfield(L, -1, "a");
    std::shared_ptr<Object> event = GetObjectArg(L, -1);
    lua_pop(L, 2);
    ASSERT_TRUE(event && event->IsAttached());

    host.Dispose(object);
    EXPECT_FALSE(held->IsAttached());
    EXPECT_EQ(held->GetMemoryUsage(), 96u);
    // The sandbox's objects went with it.
    EXPECT_FALSE(event->IsAttached());
}

} // namespace
} // namespace Quorvale::Test
