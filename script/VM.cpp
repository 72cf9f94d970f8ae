// Lua::VM: state creation, logging, protected calls and the error convention.
//
// A Luau error raised by native code is reported once, by the nearest PCall or
// ProtectedCall. A host function cannot raise through its own frames, so it reports
// through a protected export instead (lastStatus becomes non-zero) and returns; its
// thunk then calls ThrowIfError, which unwinds the script with status 255 and an empty
// error value that every protected call discards without reporting it again.
//
// Only the protected exports store their status, so a success among them clears an
// earlier failure; any other native work records a failure and never clears one. A
// status is pending only while the VM is inside a protected call (a script may run only
// there): a failure outside every one is just logged, and the outermost call, returning,
// leaves nothing pending for the next, unrelated script. Each script run starts clean and
// gives back what was pending around it.
#include "script/VM.h"

#include "script/BytecodeCheck.h"
#include "script/Environment.h"
#include "script/Type.h"

#include <lualib.h>
#include <luacode.h>

#include "ldo.h"
#include "lgc.h"
#include "lstring.h"
#include "ltable.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace Quorvale::Lua {

namespace {

int32_t nextVmId = 1;

// Luau's plain allocator, as luaL_newstate installs it.
void* Allocate(void*, void* block, size_t, size_t size)
{
    if (size == 0)
    {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

lua_Alloc stateAllocator = Allocate;

int Print(lua_State* L)
{
    VM& vm = VM::FromState(L);
    std::string text;
    int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i)
    {
        size_t length = 0;
        const char* piece = lua_tolstring(L, i, &length);
        if (piece == nullptr)
            continue;
        // The blank belongs to the position, so a skipped first argument still leaves it.
        if (i > 1)
            text.push_back(' ');
        text.append(piece, length);
    }
    vm.Log(L, LogLevelPrint, "%s", text.c_str());
    return 0;
}

int Require(lua_State* L);

int RaiseCStackOverflow(lua_State* L)
{
    VM::FromState(L).RaiseNativeStackOverflow(L);
}

// The same as the body of a protected call.
int RaiseCStackOverflowFor(lua_State* L, void*)
{
    VM::FromState(L).RaiseNativeStackOverflow(L);
}

// An interned string that lives as long as the state, fixed the way Luau fixes its own
// metamethod names (no registry reference is taken: the host's references stay as they were).
TString* FixedString(lua_State* L, const char* text)
{
    TString* fixed = luaS_new(L, text);
    luaS_fix(fixed);
    return fixed;
}

const luaL_Reg globalFunctions[] = {
    {"print", Print},
    {"require", Require},
    {nullptr, nullptr},
};

struct Library
{
    const char* name;
    lua_CFunction open;
};

// The coroutine and vector libraries stay closed.
const Library libraries[] = {
    {"", luaopen_base},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_BITLIBNAME, luaopen_bit32},
    {LUA_BUFFERLIBNAME, luaopen_buffer},
};

} // namespace

namespace {

int Require(lua_State* L)
{
    const char* name = luaL_checklstring(L, 1, nullptr);
    RequireCallback callback = VM::FromState(L).GetRequireCallback();
    if (callback == nullptr)
        luaL_error(L, "%s", kRequireMethodIsNull);
    int top = lua_gettop(L);
    callback(L, name);
    // A callback that pushed nothing gives nil rather than its own argument back.
    if (lua_gettop(L) <= top)
        lua_pushnil(L);
    return 1;
}

} // namespace

VM::VM(const VMOptions& options)
    : logCallback(options.logCallback)
    , requireCallback(nullptr)
    , traceback(options.traceback != 0)
{
    // A call thread goes back to the idle list as a call ends, in destructors too: the
    // list's room is taken now, so that giving one back never needs memory.
    freeCallThreads.reserve(kIdleCallThreads);
    state = lua_newstate(stateAllocator, nullptr);
    if (state == nullptr)
        throw std::bad_alloc();
    // Every step of the set-up allocates, and memory may run short at any of them: a VM
    // that cannot be made whole closes what it made and never exists. Running short is
    // the one way the set-up fails (the C++ runtime's shortage is made Luau's there).
    if (lua_rawpcall(state, SetUpState, this, 0, 0, 0) != LUA_OK)
    {
        CloseState();
        throw std::bad_alloc();
    }
    vmId = nextVmId++;
    requireCallback = options.requireCallback;
}

int VM::SetUpState(lua_State* L, void* self)
{
    VM& vm = *static_cast<VM*>(self);
    for (const Library& library : libraries)
    {
        lua_pushcfunction(L, library.open, nullptr);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }

    // The globals table stays on the main stack after the registration.
    luaL_register(L, "_G", globalFunctions);
    // Held apart from any thread's globals: a script may replace its thread's.
    vm.globals = static_cast<const LuaTable*>(lua_topointer(L, -1));
    vm.globalsRef = lua_ref(L, -1);

    // Every sandbox reads the same library tables: no script may change them for the others.
    for (const Library& library : libraries)
    {
        if (*library.name == '\0')
            continue;
        lua_getglobal(L, library.name);
        lua_setreadonly(L, -1, true);
        lua_pop(L, 1);
    }
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1))
    {
        lua_setreadonly(L, -1, true);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Nor may a script replace a global for the others: each writes its own sandbox, and
    // _G itself is as shared as the libraries.
    lua_setreadonly(L, LUA_GLOBALSINDEX, true);

    // Scripts can shadow debug.traceback; errors are always traced with the original.
    lua_getglobal(L, LUA_DBLIBNAME);
    lua_getfield(L, -1, "traceback");
    vm.tracebackFunction = lua_tocfunction(L, -1);
    lua_pop(L, 2);
    // Made once: pushing a C function builds a new closure each time, and every protected
    // call pushes the handler.
    lua_pushcfunction(L, PCallErrorHandler, "PCallErrorHandler");
    vm.errorHandlerRef = lua_ref(L, -1);
    lua_pop(L, 1);
    BindingKeys& keys = vm.bindingKeys;
    keys.methods = FixedString(L, "__methods");
    keys.getters = FixedString(L, "__getters");
    keys.setters = FixedString(L, "__setters");
    keys.defaultHandler = FixedString(L, "__default");
    keys.typeRecord = FixedString(L, "__type");
    Type::EnableDirectAccess(L);

    // The C++ runtime running short is the same failure as Luau running short.
    try
    {
        vm.rootEnvironment = std::make_shared<Environment>(vm);
    }
    catch (const std::bad_alloc&)
    {
        luaD_throw(L, LUA_ERRMEM);
    }
    lua_setthreaddata(L, vm.rootEnvironment.get());
    return 0;
}

VM::~VM()
{
    CloseState();
    typesByCode.clear();
    typeSlots.fill(nullptr);
    typeRecords.clear();
    types.clear();
}

void VM::CloseState()
{
    if (rootEnvironment)
        rootEnvironment->Release();
    // A finaliser or a late call that looks for the VM now finds none.
    lua_setthreaddata(state, nullptr);
    rootEnvironment.reset();
    lua_close(state);
    state = nullptr;
}

lua_Alloc ReplaceStateAllocator(lua_Alloc allocate)
{
    return std::exchange(stateAllocator, allocate);
}

VM* VM::TryFromState(lua_State* L)
{
    if (L == nullptr)
        return nullptr;
    // lua_getthreaddata(lua_mainthread(L)), read in place: every value made and every
    // pending-error check asks.
    auto* root = static_cast<Environment*>(L->global->mainthread->userdata);
    return root != nullptr ? root->vm : nullptr;
}

VM& VM::FromState(lua_State* L)
{
    VM* vm = TryFromState(L);
    if (vm == nullptr)
        luaL_error(L, "%s", kMissingEnvironment);
    return *vm;
}

void VM::Log(lua_State* L, int32_t level, const char* format, ...)
{
    if (logCallback == nullptr)
        return;
    char stackBuffer[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
    va_end(args);
    std::string text;
    if (length >= int(sizeof(stackBuffer)))
    {
        text.resize(size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(size_t(length));
    }
    va_end(copy);
    const char* message = length >= int(sizeof(stackBuffer)) ? text.c_str() : stackBuffer;
    logCallback(L, level, message, traceback ? lua_debugtrace(L) : nullptr);
}

void VM::LogError(lua_State* L, const char* message)
{
    if (message == nullptr || *message == '\0')
        message = kUnknownError;
    Log(L, LogLevelError, "%s", message);
}

int VM::ReportError(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    if (logCallback != nullptr)
    {
        if (traceback)
        {
            std::string whole = text != nullptr ? text : "";
            size_t newline = whole.find('\n');
            std::string message = whole.substr(0, newline);
            std::string trace = newline == std::string::npos ? std::string() : whole.substr(newline + 1);
            logCallback(L, LogLevelError, message.c_str(), trace.c_str());
        }
        else
        {
            logCallback(L, LogLevelError, text != nullptr ? text : kUnknownError, "");
        }
    }
    lua_pop(L, 1);
    return 0;
}

int VM::PCallErrorHandler(lua_State* L)
{
    VM& vm = FromState(L);
    lua_pushcfunction(L, vm.tracebackFunction, "TraceBack");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    lua_call(L, 2, 1);
    return 1;
}

void VM::HandleFailure(lua_State* L, int status)
{
    switch (status)
    {
    case LUA_ERRREPORTED:
        lua_pop(L, 1);
        break;
    case LUA_ERRRUN:
    case LUA_ERRSYNTAX:
        ReportError(L);
        break;
    default:
        lua_pop(L, 1);
        Log(L, LogLevelError, kUnknownErrorFromPCall, status);
        break;
    }
}

void VM::KeepStatus(int32_t status, PendingStatus pending)
{
    if (runDepth > 0 && (status != LUA_OK || pending == PendingStatus::Store))
        lastStatus = status;
}

void VM::ReportFailure(lua_State* L, const char* message)
{
    LogError(L, message);
    KeepStatus(LUA_ERRRUN, PendingStatus::RecordFailure);
}

bool VM::PCall(lua_State* L, int32_t nargs, int32_t nresults)
{
    if (!PushErrorHandler(L))
        return PCallWithHandler(L, nargs, nresults, 0);
    lua_insert(L, -nargs - 2);
    int handler = lua_gettop(L) - nargs - 1;
    bool succeeded = PCallWithHandler(L, nargs, nresults, handler);
    lua_remove(L, handler);
    return succeeded;
}

bool VM::PushErrorHandler(lua_State* L)
{
    if (!traceback)
        return false;
    lua_getref(L, errorHandlerRef);
    return true;
}

int32_t VM::ProtectedCall(lua_State* L, int (*fn)(lua_State*, void*), void* ud, int32_t nargs, int32_t nresults,
                          PendingStatus pending)
{
    int status = LUA_OK;
    {
        RunScope scope(*this, false, L);
        int handler = 0;
        if (traceback)
        {
            lua_getref(L, errorHandlerRef);
            lua_insert(L, -nargs - 1);
            handler = lua_gettop(L) - nargs;
        }
        // Native work may run scripts: past the stack limit it fails as a call into one.
        status = lua_rawpcall(L, HasNativeStack() ? fn : RaiseCStackOverflowFor, ud, nargs, nresults, handler);
        if (status != LUA_OK)
            HandleFailure(L, status);
        if (handler != 0)
            lua_remove(L, handler);
    }
    KeepStatus(status, pending);
    return status;
}

int32_t VM::ProtectedCallQuietly(lua_State* L, int (*fn)(lua_State*, void*), void* ud, std::string& failure)
{
    RunScope scope(*this, false, L);
    int status = lua_rawpcall(L, HasNativeStack() ? fn : RaiseCStackOverflowFor, ud, 0, 0, 0);
    if (status != LUA_OK)
    {
        const char* text = lua_tostring(L, -1);
        failure = text != nullptr ? text : "";
        lua_pop(L, 1);
    }
    return status;
}

int32_t VM::Run(lua_State* L, const ByteCode& code, int32_t nresults, std::shared_ptr<Environment> env,
                const char* chunkName)
{
    if (!env)
    {
        Environment* current = Environment::FromThread(L);
        env = current != nullptr ? current->weak_from_this().lock() : nullptr;
    }
    // A released sandbox has no table to load into: the run fails like any other.
    if (!env || env->IsReleased())
    {
        LogError(L, kMissingEnvironment);
        return 0;
    }
    const char* name = chunkName != nullptr ? chunkName : code.chunkName != nullptr ? code.chunkName : "";
    // The loader reads its version byte before it checks any size.
    if (code.data == nullptr || code.size <= 0)
    {
        Log(L, LogLevelError, kNoByteCode, name);
        return 0;
    }
    env->PushTable(L);
    // A sandbox enters the safe-imports mode with its first chunk: each chunk's imports
    // (Vector3.Dot, math.floor) are resolved as it loads, against the sandbox, and kept
    // while nothing can have changed them: any write into the sandbox (a global of its
    // own, one the host sets) ends the mode for good, and so does a native change to a
    // read-only table (LeaveSafeImports). What the host wrote before the first chunk is
    // what that chunk resolves against. Luau's builtin calls still look their functions
    // up, so a closed library stays closed.
    if (!std::exchange(env->loadedChunk, true))
    {
        lua_setsafeenv(L, -1, LUA_SAFEIMPORTS);
        safeImportSandboxes.insert(env.get());
    }
    // Luau's loader trusts what it reads: a damaged chunk fails here, as a load error would.
    std::string damage = byteCodeCheckOn ? CheckByteCode(static_cast<const char*>(code.data), size_t(code.size)) : "";
    if (!damage.empty())
    {
        Log(L, LogLevelError, kDamagedByteCode, name, damage.c_str());
        lua_pop(L, 1);
        return 0;
    }
    if (luau_load(L, name, static_cast<const char*>(code.data), size_t(code.size), -1) != 0)
    {
        LogError(L, lua_tostring(L, -1));
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return env->Call(L, 0, nresults);
}

void VM::LeaveSafeImports(lua_State* L)
{
    lua_checkstack(L, 1);
    for (Environment* environment : safeImportSandboxes)
    {
        environment->PushTable(L);
        lua_setsafeenv(L, -1, false);
        lua_pop(L, 1);
    }
    safeImportSandboxes.clear();
}

void VM::PushForeignTable(lua_State* L)
{
    if (foreignRef != 0)
    {
        lua_getref(L, foreignRef);
        return;
    }
    // Shared by every sandbox and trusted by every thunk: read-only to scripts.
    lua_newtable(L);
    lua_setreadonly(L, -1, true);
    foreignRef = lua_ref(L, -1);
    lua_pushvalue(L, -1);
    NativeSetGlobal(L, "__foreign");
    lua_pushcfunction(L, ThrowIfError, "ThrowIfError");
    NativeRawSetField(L, -2, "ThrowIfError");
}

Type* VM::RegisterType(const TypeDescriptor& descriptor, lua_State* L)
{
    if (descriptor.name == nullptr)
        return nullptr;
    if (L == nullptr)
        L = state;
    if (Type* existing = FindType(GetTypeCode(descriptor.name)))
    {
        if (!(existing->flags & TypeFlagForeign && descriptor.flags & TypeFlagForeign))
            existing->Merge(L, descriptor);
        return existing;
    }
    std::unique_ptr<Type> created = Type::Create(L, descriptor);
    if (!created)
        return nullptr;
    Type* record = created.get();
    types.push_back(std::move(created));
    typesByCode[record->code] = record;
    // A later record under the same code replaces the earlier one here as in the map.
    Type*& slot = typeSlots[record->code % typeSlots.size()];
    if (slot == nullptr || slot->code == record->code)
        slot = record;
    typeRecords.insert(record);
    return record;
}

void VM::RegisterTypes(const TypeDescriptor* list, lua_State* L)
{
    for (const TypeDescriptor* descriptor = list; descriptor != nullptr && descriptor->name != nullptr;
         descriptor = NextDescriptor(descriptor))
        RegisterType(*descriptor, L);
}

Type* VM::FindType(TypeCode code) const
{
    Type* slot = typeSlots[code % typeSlots.size()];
    if (slot != nullptr && slot->code == code)
        return slot;
    auto found = typesByCode.find(code);
    return found != typesByCode.end() ? found->second : nullptr;
}

std::vector<Type*> VM::GetTypes() const
{
    std::vector<Type*> list;
    list.reserve(types.size());
    for (const auto& type : types)
        list.push_back(type.get());
    return list;
}

void VM::Unref(int32_t ref)
{
    if (ref != 0 && state != nullptr)
        lua_unref(state, ref);
}

int32_t VM::GcStep()
{
    return lua_gc(state, LUA_GCSTEP, 0);
}

CallThread* VM::NewCallThread()
{
    callThreads.push_back(std::make_unique<CallThread>());
    CallThread* entry = callThreads.back().get();
    entry->slot = callThreads.size() - 1;
    lua_State* L = state;
    lua_checkstack(L, 1);
    entry->thread = lua_newthread(L);
    entry->ref = lua_ref(L, -1);
    lua_pop(L, 1);
    return entry;
}

void VM::RestoreGlobals(lua_State* T)
{
    ReserveStack(T, 1);
    PushGlobals(T);
    lua_replace(T, LUA_GLOBALSINDEX);
}

void VM::DropCallThread(CallThread* entry)
{
    lua_unref(state, entry->ref);
    size_t slot = entry->slot;
    if (slot + 1 != callThreads.size())
    {
        callThreads[slot] = std::move(callThreads.back());
        callThreads[slot]->slot = slot;
    }
    callThreads.pop_back();
}

int VM::RefuseNestedCall(lua_State* L, int32_t nargs, int handler)
{
    lua_pop(L, nargs + 1);
    // Raised from a call of its own, so that the error and its trace read as Luau's.
    lua_pushcfunction(L, RaiseCStackOverflow, "RaiseCStackOverflow");
    return lua_pcall(L, 0, 0, handler);
}

bool VM::RunsScript() const
{
    if (scriptDepth > 0)
        return true;
    if (activeThread == nullptr)
        return false;
    for (CallInfo* ci = activeThread->ci; ci > activeThread->base_ci; --ci)
        if (isLua(ci))
            return true;
    return false;
}

void VM::EnterNesting(lua_State* L)
{
    if (runDepth == 0)
    {
        // The outermost call: a stack too small for scripts is refused here, as every
        // call on it is.
        NoteOutermostCall();
        if (nativeStack.TooSmall())
            RaiseNativeStackTooSmall(L);
    }
    else if (runDepth >= kMaxNesting || !HasNativeStack())
        RaiseNativeStackOverflow(L);
    ++runDepth;
}

void VM::RaiseNativeStackOverflow(lua_State* L) const
{
    if (runDepth > 0 && nativeStack.TooSmall())
        RaiseNativeStackTooSmall(L);
    luaL_error(L, "%s", kCStackOverflow);
}

void VM::RaiseNativeStackTooSmall(lua_State* L) const
{
    luaL_error(L, kNativeStackTooSmall, unsigned(nativeStack.room >> 10), unsigned(kMinimumNativeStack >> 10));
}

int32_t VM::CarryNativeCalls(lua_State* from, lua_State* L) const
{
    int32_t own = L->nCcalls;
    int32_t count = from != nullptr ? from->nCcalls : nativeStack.callFloor;
    // Only ever raised: the thread's yield base stays at or below its count.
    if (count > own)
        L->nCcalls = static_cast<unsigned short>(count);
    return own;
}

void VM::RunScope::EnterOtherStack(uintptr_t position)
{
    outerStack = vm.nativeStack;
    SetNativeStackBoundAt(vm.nativeStack, position);
    // The thread's count starts no lower than the new floor: Luau's nesting then fits
    // this stack's margin too.
    int32_t own = vm.CarryNativeCalls(nullptr, thread);
    if (ownCalls < 0)
        ownCalls = own;
}

void VM::RestoreNativeCalls(lua_State* L, int32_t count)
{
    L->nCcalls = static_cast<unsigned short>(count);
}

void VM::LeaveNesting()
{
    if (--runDepth == 0)
        lastStatus = 0;
}

int32_t Ref(lua_State* L, int32_t index)
{
    if (lua_isnil(L, index))
        return 0;
    return lua_ref(L, index);
}

namespace {

// luaH_getnum with its array part read in line: references and cache slots are mostly there.
inline const TValue* RawItem(LuaTable* table, int32_t n)
{
    if (unsigned(n - 1) < unsigned(table->sizearray))
        return &table->array[n - 1];
    return luaH_getnum(table, n);
}

} // namespace

void PushRef(lua_State* L, int32_t ref)
{
    // lua_getref without the API's decoding of the registry's pseudo-index.
    luaC_threadbarrier(L);
    setobj2s(L, L->top, RawItem(hvalue(registry(L)), ref));
    L->top++;
}

const void* TableHandle(lua_State* L, int32_t index)
{
    return lua_istable(L, index) ? lua_topointer(L, index) : nullptr;
}

void PushRawItem(lua_State* L, const void* table, int32_t n)
{
    ReserveStack(L, 1);
    luaC_threadbarrier(L);
    setobj2s(L, L->top, RawItem(static_cast<LuaTable*>(const_cast<void*>(table)), n));
    L->top++;
}

bool ReserveStack(lua_State* L, int32_t n)
{
    // The frame's limit never lies beyond the stack's, so room below it is room enough.
    return L->ci->top - L->top >= n || lua_checkstack(L, n);
}

void ThrowReported(lua_State* L)
{
    lua_pushstring(L, "");
    luaD_throw(L, LUA_ERRREPORTED);
}

int ThrowIfError(lua_State* L)
{
    if (VM::FromState(L).TakeLastStatus())
        ThrowReported(L);
    return 0;
}

} // namespace Quorvale::Lua
