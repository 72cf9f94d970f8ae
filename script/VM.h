// Lua::VM: the host object of one Luau state. It owns the state, the registered types
// and the root environment, routes messages and errors to the host's log callback, and
// holds the one error convention every native function of the library follows.
#pragma once

#include "quorvale/script.h"
#include "script/Fnv1aHasher.h"
#include "script/NativeStack.h"
#include "script/Type.h"

#include <lua.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct TString;
struct LuaTable;

namespace Quorvale {
namespace Lua {

class Environment;

// The field names every member lookup of the type binding reads, interned once per VM and
// never collected, so a lookup hashes no C string.
struct BindingKeys
{
    TString* methods = nullptr;
    TString* getters = nullptr;
    TString* setters = nullptr;
    TString* defaultHandler = nullptr;
    TString* typeRecord = nullptr;
    // Every member name carries an atom, given as the binding registers the name (see
    // Type.cpp); a type keeps what its lookup found under each atom while generation
    // stands, and every native write to a shared table moves generation on.
    int16_t atoms = 0;
    uint32_t generation = 1;
};

// A thread that calls into environments run on. It belongs to one environment from the
// start of that environment's outermost call to its end, its thread data naming that
// environment, and to none while it waits in the VM's free list. It goes back there as
// it was first lent: empty, no thread data, the real globals. A thread is let go of (its
// reference dropped for the collector) only while no call runs on it.
struct CallThread
{
    lua_State* thread = nullptr;
    Environment* owner = nullptr; // null while free, and once the owner was released
    int32_t users = 0;            // calls and scopes under way, and a kept thread
    int32_t ref = 0;              // the registry's hold on thread
    size_t slot = 0;              // its place in the VM's list of call threads
};

using LogCallback = QvLogCallback;
using RequireCallback = QvRequireCallback;

enum LogLevel : int32_t
{
    LogLevelPrint = 0,
    LogLevelError = 2,
};

// The host's records, under the C interface's definitions.
using VMOptions = QvVMOptions;
using ByteCode = QvByteCode;

// The native memory a userdata of the type binding holds beside its payload, which only
// the layer that made the value knows: called with the userdata on top of L and its type
// (null when the header names none of this VM's types).
using HeldSizeHook = uint64_t (*)(lua_State* L, const Type* type);

static_assert(sizeof(VMOptions) == 24 && offsetof(VMOptions, traceback) == 16);
static_assert(sizeof(ByteCode) == 24 && offsetof(ByteCode, size) == 8 && offsetof(ByteCode, chunkName) == 16);

inline constexpr const char* kMissingEnvironment = "missing environment";
inline constexpr const char* kRequireMethodIsNull = "require method is null";
inline constexpr const char* kUnknownErrorFromPCall = "unknown error from pcall (%d)";
inline constexpr const char* kUnknownError = "unknown error";
inline constexpr const char* kVmIsRunning = "cannot free a VM while one of its scripts runs";
inline constexpr const char* kVmNotCreated = "the VM could not be created: %s";
inline constexpr const char* kNotEnoughMemory = "not enough memory";
inline constexpr const char* kNoByteCode = "%s: no bytecode to load";
inline constexpr const char* kDamagedByteCode = "the bytecode of %s is damaged: %s";
// Luau's own text for a native stack too deep, raised as Luau raises it.
inline constexpr const char* kCStackOverflow = "C stack overflow";
// Every call on a stack too small for scripts: the room below the call and the minimum, in KiB.
inline constexpr const char* kNativeStackTooSmall =
    "C stack overflow: the calling thread has %u KiB of stack left below the call, scripts need %u KiB";

// What a protected call does with the pending status. The protected exports store their
// status, so that a success clears an earlier failure; all other native work only records
// a failure, so that it can never cancel one. Nothing is recorded while no script runs.
enum class PendingStatus
{
    RecordFailure,
    Store,
};

class VM
{
public:
    explicit VM(const VMOptions& options);
    ~VM();
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    // The VM of any thread of the state; raises "missing environment" once the VM is gone.
    static VM& FromState(lua_State* L);
    // The same without raising: null when L has no VM.
    static VM* TryFromState(lua_State* L);

    lua_State* State() const { return state; }
    int32_t Id() const { return vmId; }
    bool Traceback() const { return traceback; }
    RequireCallback GetRequireCallback() const { return requireCallback; }
    // The object that embeds this VM (the game), kept for it and never looked into here:
    // the embedder that fills the slot is the one place that reads it back.
    void* HostData() const { return hostData; }
    void SetHostData(void* data) { hostData = data; }
    // Asked by the heap snapshot; the game installs it, so that the script host need not
    // know what the game's values hold.
    HeldSizeHook GetHeldSizeHook() const { return heldSizeHook; }
    void SetHeldSizeHook(HeldSizeHook hook) { heldSizeHook = hook; }
    const std::shared_ptr<Environment>& RootEnvironment() const { return rootEnvironment; }
    const BindingKeys& Keys() const { return bindingKeys; }
    BindingKeys& Keys() { return bindingKeys; }
    // The real globals table (_G), whatever table a script made its thread's globals.
    void PushGlobals(lua_State* L) const { lua_getref(L, globalsRef); }
    // A native write changed what a read-only table holds under a name: an import a
    // sandbox resolved as its chunk loaded may name the old value, so every sandbox
    // leaves the safe-imports mode (see VM::Run).
    void LeaveSafeImports(lua_State* L);

    // How deep protected calls (every call into a sandbox) and instantiations may nest
    // across the whole VM. Luau bounds native recursion per thread only, and each sandbox
    // call runs on a thread of its own, so the VM bounds the chain: past this depth a call
    // fails with Luau's "C stack overflow". A chain of firings this deep, the deepest
    // shape measured, runs in under 1 MiB of stack under AddressSanitizer (and not in
    // 512 KiB): well inside the 8 MiB of a main thread and the 1 MiB of a small one.
    static constexpr int32_t kMaxNesting = 200;
    // The count alone does not bound the native stack: native work between two calls (a
    // walk of a deep object tree, a host function's own frames) adds to each level, and a
    // host's thread may have far less stack than a main thread. So every call into script
    // code, protected call and instantiation also fails with "C stack overflow" once the
    // native stack nears the end of the calling thread's stack (NativeStack.h); on a stack
    // too small to run scripts at all, the error names the stack's room and the minimum.
    // One more level of native nesting that is not itself a protected call (an
    // instantiation); raises "C stack overflow" on L past kMaxNesting or the stack limit.
    void EnterNesting(lua_State* L);
    void LeaveNesting();
    // For native recursion a script can drive (encoders, decoders, literal text): raises
    // "C stack overflow" on L once the native stack passes the limit of the call under way.
    void CheckNativeStack(lua_State* L) const
    {
        if (runDepth > 0 && !HasNativeStack())
            RaiseNativeStackOverflow(L);
    }
    // Raises "C stack overflow" on L, or on a stack too small for scripts, why.
    [[noreturn]] void RaiseNativeStackOverflow(lua_State* L) const;
    // Raises on L why the stack of the chain under way is too small for scripts.
    [[noreturn]] void RaiseNativeStackTooSmall(lua_State* L) const;
    class NestingScope
    {
    public:
        NestingScope(VM& vm, lua_State* L)
            : vm(vm)
        {
            vm.EnterNesting(L);
        }
        ~NestingScope() { vm.LeaveNesting(); }
        NestingScope(const NestingScope&) = delete;
        NestingScope& operator=(const NestingScope&) = delete;

    private:
        VM& vm;
    };

    void Log(lua_State* L, int32_t level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    void LogError(lua_State* L, const char* message);
    // Logs the error value on top of L at level 2 and pops it.
    int ReportError(lua_State* L);

    // Calls the function below the nargs arguments; every error is reported here once.
    bool PCall(lua_State* L, int32_t nargs, int32_t nresults);
    // The same with the error handler already on L at handler (0: none), for callers that
    // make many calls on one thread and push it once.
    bool PCallWithHandler(lua_State* L, int32_t nargs, int32_t nresults, int handler);
    // Pushes the handler PCall puts below a call when tracebacks are on; false when off.
    bool PushErrorHandler(lua_State* L);
    // Runs fn(L, ud) protected, with the same reporting as PCall; a failure (or, for a
    // protected export, any status) is kept in lastStatus so that a host error unwinds
    // the calling script at its next ThrowIfError.
    int32_t ProtectedCall(lua_State* L, int (*fn)(lua_State*, void*), void* ud, int32_t nargs, int32_t nresults,
                          PendingStatus pending = PendingStatus::RecordFailure);
    template <class Body>
    int32_t Protected(lua_State* L, int32_t nargs, int32_t nresults, Body&& body,
                      PendingStatus pending = PendingStatus::RecordFailure);
    // Runs body(L) protected, with no arguments or results, and logs nothing: a failure's
    // status is returned and its error text (empty where there is none) kept in failure,
    // for a caller that reports the failure in its own words, once.
    template <class Body>
    int32_t ProtectedQuietly(lua_State* L, Body&& body, std::string& failure);
    // Logs a failure found outside Luau (a host mistake at the boundary) and records it
    // for the calling script like any other failure.
    void ReportFailure(lua_State* L, const char* message);

    // Loads and runs bytecode in env (null: the environment of L's thread). Returns the
    // number of results the chunk gave; 0 after any failure, which has been logged.
    // Code without bytes (an empty bundle entry) fails like code that does not load.
    int32_t Run(lua_State* L, const ByteCode& code, int32_t nresults, std::shared_ptr<Environment> env,
                const char* chunkName);

    void PushForeignTable(lua_State* L);

    // Errors are raised on L, the thread that registers (the main thread by default).
    Type* RegisterType(const TypeDescriptor& descriptor, lua_State* L = nullptr);
    void RegisterTypes(const TypeDescriptor* list, lua_State* L = nullptr);
    Type* FindType(TypeCode code) const;
    std::vector<Type*> GetTypes() const;
    // Whether a pointer read from script-visible data is one of this VM's type records.
    bool OwnsType(const void* record) const { return typeRecords.contains(record); }

    void Unref(int32_t ref);
    int32_t GcStep();


    // The call threads the VM holds, lent or free.
    size_t CallThreadCount() const { return callThreads.size(); }
    static constexpr size_t IdleCallThreads() { return kIdleCallThreads; }

    // Whether a script, or native work that may run one, is under way on this VM.
    bool IsRunning() const { return runDepth > 0; }
    // Whether script code of this VM is under way: a call into a script, or a Luau
    // function native work called on the thread of the innermost protected call (a
    // metamethod, say). Native work alone (a message handled, a value read) is not.
    bool RunsScript() const;
    int32_t LastStatus() const { return lastStatus; }
    // Clears a pending host error and reports whether there was one.
    bool TakeLastStatus() { return std::exchange(lastStatus, 0) != 0; }

private:
    // Environments and call batches take and give back the call threads; the two take and
    // give inline in their own file, the only place that calls them.
    friend class Environment;
    friend class CallBatch;
    // A free call thread, made the owner's (none: null), for one user.
    CallThread* TakeCallThread(Environment* owner);
    // One user fewer; the last one gives the thread back to the free list.
    void LeaveCallThread(CallThread* entry);
    CallThread* NewCallThread();
    // Gives a thread back its real globals after a script replaced them (setfenv(0, t)).
    void RestoreGlobals(lua_State* T);
    // The same when they were replaced: one compare otherwise.
    void KeepRealGlobals(lua_State* T);
    // Lets go of a free thread for the collector to take.
    void DropCallThread(CallThread* entry);
    // A call that would nest past kMaxNesting or the stack limit: the function and its
    // arguments are dropped and the call fails with Luau's error, reported as any other.
    int RefuseNestedCall(lua_State* L, int32_t nargs, int handler);
    // Whether the native stack is above the limit noted as runDepth leaves 0, and one more
    // call into script code may nest.
    bool HasNativeStack() const { return NativeStackPosition() >= nativeStack.limit; }
    bool MayNest() const { return runDepth <= kMaxNesting && HasNativeStack(); }
    // The bound belongs to the thread the outermost call runs on: the host may call from
    // another thread next time, never from two at once.
    void NoteOutermostCall() { SetNativeStackBoundAt(nativeStack, NativeStackPosition()); }

    // Threads kept free beyond this many are let go of. A frame nests calls only a few
    // deep (a pass, a firing in it, a call that firing makes), so this many serve every
    // ordinary frame without making a thread; a deep chain leaves no more than this behind.
    static constexpr size_t kIdleCallThreads = 16;

    // Counts the protected calls under way; the outermost one leaves nothing pending. A
    // script run starts with nothing pending and gives back what was pending before it,
    // so a failure belongs to the script (or host function) that made it.
    //
    // It also names the thread the innermost call runs on. A call that moves to another
    // thread carries that thread's count of nested native calls over for its duration, as
    // a coroutine's resume does, so Luau's own per-thread bound holds for the whole chain:
    // a script cannot nest close to the bound on each of many sandboxes' threads. The
    // chain's first thread starts its count at the floor the native stack sets.
    //
    // A call nested on another stack than its chain's (a host function switched to a
    // fiber, or a signal it raised is handled on an alternate stack) starts a chain of its
    // own there: the bound is set for that stack as for an outermost call, the thread's
    // count starts no lower than that bound's floor, and both are given back as it returns.
    class RunScope
    {
    public:
        RunScope(VM& vm, bool script, lua_State* L);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        // Sets the bound for the other stack the call stands on at position, keeping the
        // chain's.
        void EnterOtherStack(uintptr_t position);

        VM& vm;
        int32_t saved;
        bool script;
        lua_State* thread;
        lua_State* outer;
        int32_t ownCalls = -1; // thread's count before a carry; -1: nothing carried
        std::optional<NativeStackBound> outerStack; // the chain's bound, on another stack
    };
    // Raises L's count of nested native calls to from's, or to the bound's floor where
    // from is null (the chain starts on L); returns L's own count.
    int32_t CarryNativeCalls(lua_State* from, lua_State* L) const;
    static void RestoreNativeCalls(lua_State* L, int32_t count);

    int32_t ProtectedCallQuietly(lua_State* L, int (*fn)(lua_State*, void*), void* ud, std::string& failure);

    // The state's set-up, run protected as the VM is made.
    static int SetUpState(lua_State* L, void* vm);
    // Lets go of the root environment while the state is open, then closes the state.
    void CloseState();
    static int PCallErrorHandler(lua_State* L);
    void HandleFailure(lua_State* L, int status);
    void KeepStatus(int32_t status, PendingStatus pending);

    int32_t vmId;
    LogCallback logCallback;
    RequireCallback requireCallback;
    lua_State* state = nullptr;
    void* hostData = nullptr; // not owned: the embedder outlives its use of the VM
    HeldSizeHook heldSizeHook = nullptr;
    int32_t lastStatus = 0; // non-zero only while a script runs
    int32_t runDepth = 0;
    int32_t scriptDepth = 0; // the calls into scripts among them
    // What the chain of calls under way may use of the native stack, while runDepth > 0.
    NativeStackBound nativeStack;
    lua_State* activeThread = nullptr; // the thread the innermost protected call runs on
    int32_t foreignRef = 0;
    std::vector<std::unique_ptr<Type>> types;
    std::unordered_map<TypeCode, Type*> typesByCode;
    // For each value of the code's low bits, the record of the first code registered with
    // them: a value made or checked by code mostly finds its type here without hashing,
    // the others in typesByCode.
    std::array<Type*, 64> typeSlots{};
    std::unordered_set<const void*> typeRecords;
    std::shared_ptr<Environment> rootEnvironment;
    bool traceback;
    lua_CFunction tracebackFunction = nullptr;
    int32_t errorHandlerRef = 0; // PCallErrorHandler, pushed below every traced call
    int32_t globalsRef = 0;
    const LuaTable* globals = nullptr; // the table globalsRef holds, for a cheap compare
    BindingKeys bindingKeys;
    std::vector<std::unique_ptr<CallThread>> callThreads;
    std::vector<CallThread*> freeCallThreads;
    // The sandboxes that entered the safe-imports mode and have not been released.
    std::unordered_set<Environment*> safeImportSandboxes;
};

inline VM::RunScope::RunScope(VM& owner, bool isScript, lua_State* L)
    : vm(owner)
    , saved(owner.lastStatus)
    , script(isScript)
    , thread(L)
    , outer(std::exchange(owner.activeThread, L))
{
    bool nested = vm.runDepth++ != 0;
    if (script)
        ++vm.scriptDepth;
    if (!nested)
        vm.NoteOutermostCall();
    if (script)
        vm.lastStatus = 0;
    if (outer != L)
        ownCalls = vm.CarryNativeCalls(outer, L);
    if (nested)
    {
        uintptr_t position = NativeStackPosition();
        if (!vm.nativeStack.Holds(position))
            EnterOtherStack(position);
    }
}

inline VM::RunScope::~RunScope()
{
    if (ownCalls >= 0)
        RestoreNativeCalls(thread, ownCalls);
    if (outerStack)
        vm.nativeStack = *outerStack;
    vm.activeThread = outer;
    if (script)
        --vm.scriptDepth;
    if (--vm.runDepth == 0)
        vm.lastStatus = 0;
    else if (script)
        vm.lastStatus = saved;
}

inline bool VM::PCallWithHandler(lua_State* L, int32_t nargs, int32_t nresults, int handler)
{
    RunScope scope(*this, true, L);
    int status = MayNest() ? lua_pcall(L, nargs, nresults, handler) : RefuseNestedCall(L, nargs, handler);
    if (status != LUA_OK)
        HandleFailure(L, status);
    return status == LUA_OK;
}

template <class Body>
int32_t VM::ProtectedQuietly(lua_State* L, Body&& body, std::string& failure)
{
    using Function = std::remove_reference_t<Body>;
    auto thunk = [](lua_State* L, void* ud) -> int {
        (*static_cast<Function*>(ud))(L);
        return 0;
    };
    return ProtectedCallQuietly(L, thunk, const_cast<void*>(static_cast<const void*>(&body)), failure);
}

template <class Body>
int32_t VM::Protected(lua_State* L, int32_t nargs, int32_t nresults, Body&& body, PendingStatus pending)
{
    using Function = std::remove_reference_t<Body>;
    auto thunk = [](lua_State* L, void* ud) -> int {
        (*static_cast<Function*>(ud))(L);
        return 0;
    };
    return ProtectedCall(L, thunk, const_cast<void*>(static_cast<const void*>(&body)), nargs, nresults, pending);
}

// The allocation function of the state of every VM made from now on: Luau's plain one
// until replaced. Returns the one it replaces. Tests put in one that refuses allocations;
// no host reaches it, since the library exports only its qv_ functions.
lua_Alloc ReplaceStateAllocator(lua_Alloc allocate);

// Registry references live in the main thread; nil gives 0.
int32_t Ref(lua_State* L, int32_t index);
void PushRef(lua_State* L, int32_t ref);

// The table at index of L, named for reads that skip the registry lookup: valid while a
// reference keeps the table alive.
const void* TableHandle(lua_State* L, int32_t index);
// Pushes table[n], as lua_rawgeti would, onto L, making room for it. What a script may
// have written there is the caller's to test.
void PushRawItem(lua_State* L, const void* table, int32_t n);
// Makes room for n more values on L, as lua_checkstack would, without its cost when the
// room is there already.
bool ReserveStack(lua_State* L, int32_t n);

// Raises status 255: an error already reported to the host unwinds silently.
[[noreturn]] void ThrowReported(lua_State* L);
// Unwinds the running script when a host function has reported an error.
int ThrowIfError(lua_State* L);

} // namespace Lua
} // namespace Quorvale
