// Behaviour: the native half of one script instance attached to a game object. It owns
// the script's sandbox, keeps the special-method functions the script assigns to itself,
// and keeps itself filed in the game's per-method lists so the frame passes visit
// exactly the enabled behaviours that define each method.
#pragma once

#include "game/core/Object.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Quorvale {

class Game;
class ObjectEnvironment;
namespace Lua {
class CallBatch;
class VM;
}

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

// The behaviours one frame pass visits, in filing order. The pass reads them as one dense
// array; an unfiled behaviour leaves a hole (null) that is squeezed out once the holes
// outnumber the filed, so the order of the rest never changes. Each behaviour keeps its
// slot per method, so filing and unfiling stay constant time.
struct BehaviourList
{
    std::vector<Behaviour*> slots;
    int32_t count = 0; // the filed behaviours: the slots that are not holes

    void Append(Behaviour& behaviour, SpecialMethod index);
    void Remove(Behaviour& behaviour, SpecialMethod index);
    // Unfiles every behaviour.
    void Clear(SpecialMethod index);

private:
    void Compact(SpecialMethod index);
};

// The snapshots of the special-method passes running on this thread, stacked: a nested
// pass pushes its behaviours above the outer one's and takes them off again when it ends,
// so each pass works on its list as it was when it began. The entries hold no reference:
// a behaviour destroyed while a pass holds it is noted and skipped from then on. The safe
// point is where a live behaviour's owner goes without disposing it; the owners it drops
// during a pass wait here until the outermost pass ends, so such a behaviour still runs in
// the pass that holds it.
class BehaviourPasses
{
public:
    static BehaviourPasses& OfThread();

    // Whether a pass runs on this thread; safe to ask as the thread ends.
    static bool Running();
    // Starts a pass over the filed behaviours of list; returns where its entries begin.
    size_t Push(const BehaviourList& list);
    size_t End() const { return entries.size(); }
    // The behaviour at position, or null once it has been destroyed.
    Behaviour* At(size_t position) const
    {
        Behaviour* behaviour = entries[position];
        return destroyed.empty() || !IsDestroyed(behaviour, position) ? behaviour : nullptr;
    }
    // Ends the pass whose entries begin at first.
    void Pop(size_t first);

    void NoteDestroyed(Behaviour* behaviour);
    // Holds a behaviour's owner until the outermost pass ends; other objects go at once.
    void KeepUntilPassesEnd(std::shared_ptr<Object> object);

private:
    bool IsDestroyed(Behaviour* behaviour, size_t position) const;

    std::vector<Behaviour*> entries;
    // Each destroyed behaviour with the number of entries there were when it went: the
    // entries below that number holding its address are its own (or an earlier one's at
    // the same address); those pushed later hold a newer behaviour.
    std::unordered_map<Behaviour*, size_t> destroyed;
    std::vector<std::shared_ptr<Object>> kept;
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
    bool HasSpecialMethod(SpecialMethod index) const { return functionRefs[size_t(index)] != 0; }
    bool IsFiled(SpecialMethod index) const { return listSlots[size_t(index)] >= 0; }
    const std::shared_ptr<ObjectEnvironment>& GetScriptEnvironment() const { return scriptEnvironment; }

protected:
    // The share of the memory estimate the script environment stands for: 16 bytes for
    // each object created in it and 11 more slots; 0 without one.
    uint32_t ScriptEnvironmentMemory() const;

    // The creating subclass stores a fresh environment here, then binds its owner.
    void SetScriptEnvironment(std::shared_ptr<ObjectEnvironment> environment);
    // Both in one: a fresh sandbox on vm whose self is this behaviour, which a shared_ptr
    // owns already.
    void CreateScriptEnvironment(Lua::VM& vm);

private:
    friend class Game;
    friend struct BehaviourList;

    void FileAll(bool listed);
    // Takes the step calling the method means for the behaviour's flags; the function to
    // call, 0 when there is none or it must not run again.
    int32_t BeginSpecialMethod(SpecialMethod index);
    // Whether BeginSpecialMethod does more than read the function for index.
    static constexpr bool StepsFlags(SpecialMethod index)
    {
        return index == SpecialMethodAwake || index == SpecialMethodOnEnable || index == SpecialMethodStart ||
               index == SpecialMethodOnDisable;
    }
    // CallSpecialMethod for a caller that keeps the behaviour alive through the call.
    void CallSpecialMethodKept(lua_State* L, SpecialMethod index, int nargs);
    // The same without arguments, as one call of a frame's pass.
    void CallSpecialMethodInBatch(Lua::CallBatch& batch, SpecialMethod index);
    // Calls the function with (self, the nargs values on top of L) on the script's thread.
    void CallOnScriptThread(lua_State* L, int32_t functionRef, int nargs);
    // Unfiles the behaviour from every list of the game it is filed in.
    void UnfileAll();

    std::shared_ptr<ObjectEnvironment> scriptEnvironment;
    bool enabled;
    bool awakeCalled = false;
    bool startCalled = false;
    std::array<int32_t, kSpecialMethodCount> functionRefs{};
    // The behaviour's slot in each of the game's lists; -1 where it is not filed.
    std::array<int32_t, kSpecialMethodCount> listSlots;
    // The game's lists, set by the first filing: a game unfiles every behaviour before
    // its lists go, so this is only read while a slot is filed.
    BehaviourList* filedLists = nullptr;
};

std::shared_ptr<Behaviour> CheckLuaBehaviour(lua_State* L, int index);
std::shared_ptr<ObjectEnvironment> GetCurrentObjectEnvironment(lua_State* L);
std::shared_ptr<Behaviour> GetCurrentBehaviour(lua_State* L);
int32_t GetOwnerSceneId(const std::shared_ptr<Object>& object);

// The quote after the first name is misplaced in the system's message.
inline constexpr const char* kExpectedEnvironmentGot = "expected '%s, got '%s'";

} // namespace Quorvale
