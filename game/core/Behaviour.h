// Behaviour: the native half of one script instance attached to a game object. It owns
// the script's sandbox, keeps the special-method functions the script assigns to itself,
// and keeps itself filed in the game's per-method lists so the frame passes visit
// exactly the enabled behaviours that define each method.
#pragma once

#include "game/core/Object.h"

#include <array>
#include <memory>

namespace Quorvale {

class Game;
class ObjectEnvironment;

enum SpecialMethod : int32_t
{
    SpecialMethodAwake = 0,
    SpecialMethodOnEnable = 1,
    SpecialMethodStart = 2,
    SpecialMethodUpdate = 3,
    SpecialMethodLateUpdate = 4,
    SpecialMethodFixedUpdate = 5,
    SpecialMethodOnDisable = 6,
    SpecialMethodOnDestroy = 7,
    SpecialMethodOnTriggerEnter = 8,
    SpecialMethodOnTriggerStay = 9,
    SpecialMethodOnTriggerExit = 10,
    SpecialMethodOnCollisionEnter = 11,
    SpecialMethodOnCollisionStay = 12,
    SpecialMethodOnCollisionExit = 13,
};

inline constexpr int32_t kSpecialMethodCount = 14;

class Behaviour;
struct BehaviourList;

// A node of one game list, living inside its behaviour; in at most one list, its own.
struct BehaviourListLink
{
    BehaviourList* list = nullptr; // null: not linked
    BehaviourListLink* next = nullptr;
    BehaviourListLink* prev = nullptr;
    Behaviour* behaviour = nullptr; // set at construction, never changed
};

struct BehaviourList
{
    BehaviourListLink* first = nullptr;
    BehaviourListLink* last = nullptr;
    int32_t count = 0;

    void Append(BehaviourListLink& link);
    void Remove(BehaviourListLink& link);
};

class Behaviour : public Object
{
public:
    static const TypeName typeName; // "LuaBehaviour"
    static void Register(lua_State* L, TypeCode base);

    // type 0 means LuaBehaviour.
    Behaviour(std::shared_ptr<Lua::Environment> environment, bool enabled, TypeCode type, void* hostObject,
              uint32_t networkId);
    ~Behaviour() override;

    std::shared_ptr<Lua::Environment> GetEnvironment() override;
    void Dispose() override;

    virtual int32_t GetSceneId() = 0;
    virtual void PushGameObject(lua_State* L) = 0;
    virtual void PushTransform(lua_State* L) = 0;

    // Runs one special method with the nargs values on top of L as its arguments.
    void CallSpecialMethod(lua_State* L, SpecialMethod index, int nargs);
    // Unfiles the behaviour, drops its functions and releases its script environment.
    void ReleaseScript();

    // The setter and getter bodies of the special-method properties.
    static int SetSpecialMethod(lua_State* L, SpecialMethod index);
    static int PushSpecialMethod(lua_State* L, SpecialMethod index);

    bool IsEnabled() const { return enabled; }
    bool IsAwakeCalled() const { return awakeCalled; }
    bool IsStartCalled() const { return startCalled; }
    bool IsFiled(SpecialMethod index) const { return listLinks[size_t(index)].list != nullptr; }
    const std::shared_ptr<ObjectEnvironment>& GetScriptEnvironment() const { return scriptEnvironment; }
    BehaviourListLink& Link(SpecialMethod index) { return listLinks[size_t(index)]; }

protected:
    // The creating subclass stores a fresh environment here, then binds its owner.
    void SetScriptEnvironment(std::shared_ptr<ObjectEnvironment> environment);

private:
    void FileAll(bool listed);

    std::shared_ptr<ObjectEnvironment> scriptEnvironment;
    bool enabled;
    bool awakeCalled = false;
    bool startCalled = false;
    std::array<int32_t, kSpecialMethodCount> functionRefs{};
    std::array<BehaviourListLink, kSpecialMethodCount> listLinks{};
};

std::shared_ptr<Behaviour> CheckLuaBehaviour(lua_State* L, int index);
std::shared_ptr<ObjectEnvironment> GetCurrentObjectEnvironment(lua_State* L);
std::shared_ptr<Behaviour> GetCurrentBehaviour(lua_State* L);
int32_t GetOwnerSceneId(const std::shared_ptr<Object>& object);

// The quote after the first name is misplaced in the system's message.
inline constexpr const char* kExpectedEnvironmentGot = "expected '%s, got '%s'";

} // namespace Quorvale
