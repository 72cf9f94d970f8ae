// Scriptable objects: their type, their network id and the script environment they own.
#include "tests/game/players/PlayerHost.h"

#include "game/core/ObjectEnvironment.h"
#include "game/network/ScriptableObject.h"
#include "script/Environment.h"
#include "script/Type.h"
#include "script/VM.h"

#include <gtest/gtest.h>

namespace Quorvale::Test {
namespace {

using Strings = std::vector<std::string>;

// What the world server and the client do: make the object, then give it a sandbox.
class TestScriptableObject : public ScriptableObject
{
public:
    using ScriptableObject::ScriptableObject;

    // Exposes the environment setters to the tests; each bind gives the object a fresh
    // ObjectEnvironment over the given VM.
    void BindScript(Lua::VM& vm) { SetScriptEnvironment(std::make_shared<ObjectEnvironment>(&vm)); }
    void ReleaseScript() { ReleaseScriptEnvironment(); }
};

std::shared_ptr<TestScriptableObject> NewAsset(PlayerHost& host, TypeCode type, uint32_t id)
{
    // The object is made in the root environment; the id passed is raw, and the tests below show
    // the base being applied.
    return std::make_shared<TestScriptableObject>(host.VM().RootEnvironment(), type, nullptr, id);
}

TEST(ScriptableObjectTest, TypeZeroIsScriptableObjectAndIdsTakeTheirBase)
{
    PlayerHost host;
    auto asset = NewAsset(host, 0, 5);
    ASSERT_NE(asset->GetType(), nullptr);
    EXPECT_EQ(asset->GetType()->name, "ScriptableObject");
    // 0xC0000005 is 0xC0000000 + 5, and the registry finds the object right after construction.
    EXPECT_EQ(asset->GetNetworkId(), 0xC0000005u);
    EXPECT_EQ(host.game->GetRegistry()->FindByNetworkId(0xC0000005u), asset);
    // An id that already carries 0x40000000 still ends as 0xC0000006, so the base is not added on
    // top.
    EXPECT_EQ(NewAsset(host, 0, 0x40000006u)->GetNetworkId(), 0xC0000006u);

    SetLegacyNetworkIds(true);
    auto legacy = NewAsset(host, 0, 7);
    SetLegacyNetworkIds(false);
    EXPECT_EQ(legacy->GetNetworkId(), 7u);
}

TEST(ScriptableObjectTest, ScriptDefinedTypesDeriveFromScriptableObject)
{
    PlayerHost host;
    const TypeName settings("Settings");
    // The descriptor is zeroed and gets only a name and a base code; the name points into
    // settings, which outlives the call. The type is registered before the object is made.
    TypeDescriptor descriptor{};
    descriptor.name = settings.name.c_str();
    descriptor.baseCode = ScriptableObject::typeName.code;
    host.VM().RegisterType(descriptor, host.State());

    auto asset = NewAsset(host, settings.code, 5);
    ASSERT_NE(asset->GetType(), nullptr);
    EXPECT_EQ(asset->GetType()->name, "Settings");
    // Casting to the base gives back the same object; casting to Player gives null.
    EXPECT_EQ(asset->Cast(ScriptableObject::typeName), asset.get());
    EXPECT_EQ(asset->Cast(Player::typeName), nullptr);
    host.SetGlobal("asset", asset);
    // 3221225477 is 0xC0000005 in decimal.
    EXPECT_EQ(host.RunPrints("show(asset.networkId)"), (Strings{"3221225477"}));
}

TEST(ScriptableObjectTest, ItsEnvironmentIsItsOwnScriptSandbox)
{
    PlayerHost host;
    auto asset = NewAsset(host, 0, 5);
    // Before a bind the object has no environment, though it keeps the root environment it was
    // made in.
    EXPECT_EQ(asset->GetEnvironment(), nullptr);
    EXPECT_EQ(asset->GetCreationEnvironment(), host.VM().RootEnvironment());

    asset->BindScript(host.VM());
    std::shared_ptr<ObjectEnvironment> sandbox = asset->GetScriptEnvironment();
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(asset->GetEnvironment(), sandbox);
    EXPECT_EQ(GetObjectEnvironment(asset), sandbox);
    EXPECT_EQ(sandbox->GetOwner(), asset);
    host.SetGlobal("asset", asset);
    host.host.ClearLog();
    // Inside the sandbox, self is the owning object.
    host.RunIn(sandbox, "show(rawequal(self, asset), self.networkId)");
    EXPECT_EQ(host.Prints(), (Strings{"true 3221225477"}));

    // Releasing unlinks both sides but leaves the object attached.
    asset->ReleaseScript();
    EXPECT_EQ(asset->GetEnvironment(), nullptr);
    EXPECT_EQ(sandbox->GetOwner(), nullptr);
    EXPECT_TRUE(asset->IsAttached());
}

} // namespace
} // namespace Quorvale::Test
