// The qv_Lua_ exports. Every body runs through the boundary guard; the ones that can
// raise, or run script code (metamethods included), run their work inside
// VM::ProtectedCall, so an error is logged once, the export returns its failure value and
// the calling script unwinds at its next ThrowIfError. Host indexes and counts are
// checked here, before Luau sees them: its own checks are off in a release build.
#include "quorvale/script.h"

#include "script/Environment.h"
#include "script/Export.h"
#include "script/ExportSupport.h"
#include "script/SourceStack.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lualib.h>
#include <luacode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

using namespace Quorvale;
using namespace Quorvale::Exports;
using Quorvale::Lua::VM;

namespace Quorvale {

void ReportBoundaryFailure(lua_State* L, int top, const char* what) noexcept
{
    try
    {
        VM* vm = VM::TryFromState(L);
        if (vm != nullptr)
            vm->ReportFailure(L, what);
        if (L != nullptr && lua_gettop(L) > top)
            lua_settop(L, top);
    }
    catch (...)
    {
        // Nothing is left to report through.
    }
}

namespace {

// Logs why a VM could not be made the way script.h promises: level 2, no state, an empty
// trace when traces are on. The text is put together without allocating, since memory is
// what usually ran out.
void LogCreateFailure(const Lua::VMOptions& options, const char* reason)
{
    if (options.logCallback == nullptr)
        return;
    char text[256];
    std::snprintf(text, sizeof(text), Lua::kVmNotCreated, reason);
    options.logCallback(nullptr, Lua::LogLevelError, text, options.traceback != 0 ? "" : nullptr);
}

// The absolute index of a value on L's stack, or a pseudo index of a table every thread
// has; anything else is refused.
int SlotIndex(lua_State* L, int32_t index)
{
    int top = lua_gettop(L);
    if (index == LUA_REGISTRYINDEX || index == LUA_GLOBALSINDEX)
        return index;
    if (index > 0 && index <= top)
        return index;
    if (index < 0 && index > LUA_REGISTRYINDEX && -index <= top)
        return top + 1 + index;
    Refuse(Lua::kIndexOutOfRange, index);
}

// An index to read a value at: as SlotIndex, except that a positive index above the top
// is an absent argument and reads as none (the index just above the top).
int ReadIndex(lua_State* L, int32_t index)
{
    int top = lua_gettop(L);
    return index > top ? top + 1 : SlotIndex(L, index);
}

void Reserve(lua_State* L, int32_t count)
{
    if (!lua_checkstack(L, count))
        Refuse(Lua::kStackIsFull, count);
}

char* CopyText(const char* text)
{
    size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

// The C library's strtoul for an unsigned long of the given width: leading blanks, an
// optional sign, decimal digits; out of range saturates; a minus negates modulo 2^width.
uint64_t ParseUnsigned(const char* text, uint64_t max)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    uint64_t value = 0;
    bool overflow = false;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        uint64_t digit = uint64_t(*text - '0');
        if (value > (max - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return max;
    return negative ? (0 - value) & max : value;
}

uint64_t ToUnsigned(lua_State* L, int32_t index, uint64_t max)
{
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return 0;
    const char* text = lua_tostring(L, index);
    return text != nullptr ? ParseUnsigned(text, max) : 0;
}

} // namespace
} // namespace Quorvale

// VM, code and parsing

QV_EXPORT lua_State* qv_Lua_CreateVM(const Lua::VMOptions* options)
{
    return Guarded<lua_State*>(nullptr, nullptr, [&]() -> lua_State* {
        if (options == nullptr)
            return nullptr;
        // No VM exists to log through: why it could not be made goes to the options'
        // callback.
        try
        {
            return (new VM(*options))->State();
        }
        catch (const std::bad_alloc&)
        {
            LogCreateFailure(*options, Lua::kNotEnoughMemory);
        }
        catch (const std::exception& error)
        {
            LogCreateFailure(*options, error.what());
        }
        return nullptr;
    });
}

QV_EXPORT Lua::VM* qv_Lua_FreeVM(lua_State* L)
{
    return GuardedState<VM*>(L, nullptr, [&]() -> VM* {
        VM* vm = VM::TryFromState(L);
        // The host deletes what it is given: never a VM a script of it still runs on.
        if (vm != nullptr && vm->RunsScript())
        {
            vm->ReportFailure(L, Lua::kVmIsRunning);
            return nullptr;
        }
        return vm;
    });
}

QV_EXPORT int32_t qv_Lua_GetVmId(lua_State* L)
{
    return GuardedState<int32_t>(L, 0, [&] {
        VM* vm = VM::TryFromState(L);
        return vm != nullptr ? vm->Id() : 0;
    });
}

QV_EXPORT Lua::ByteCode* qv_Lua_Compile(const char* source)
{
    return Guarded<Lua::ByteCode*>(nullptr, nullptr, [&]() -> Lua::ByteCode* {
        if (source == nullptr)
            return nullptr;
        // The compile first: memory that runs out in it (raised or a null copy) gives
        // null, with nothing held.
        size_t size = 0;
        char* data = Lua::CompileWithinStack(source, std::strlen(source), &size);
        if (data == nullptr)
            return nullptr;
        auto* code = static_cast<Lua::ByteCode*>(std::malloc(sizeof(Lua::ByteCode)));
        if (code == nullptr)
        {
            std::free(data);
            return nullptr;
        }
        code->data = data;
        code->size = int32_t(size);
        code->chunkName = nullptr;
        return code;
    });
}

QV_EXPORT Lua::ByteCode* qv_Lua_CreateByteCode(const void* data, int32_t size, const char* chunkName)
{
    return Guarded<Lua::ByteCode*>(nullptr, nullptr, [&]() -> Lua::ByteCode* {
        if (size < 0 || (data == nullptr && size > 0))
            return nullptr;
        auto* code = static_cast<Lua::ByteCode*>(std::malloc(sizeof(Lua::ByteCode)));
        if (code == nullptr)
            return nullptr;
        code->data = std::malloc(size_t(size) > 0 ? size_t(size) : 1);
        code->chunkName = CopyText(chunkName != nullptr ? chunkName : "");
        if (code->data == nullptr || code->chunkName == nullptr)
        {
            std::free(code->data);
            std::free(code->chunkName);
            std::free(code);
            return nullptr;
        }
        if (size > 0)
            std::memcpy(code->data, data, size_t(size));
        code->size = size;
        return code;
    });
}

QV_EXPORT void qv_Lua_FreeByteCode(Lua::ByteCode* code)
{
    if (code == nullptr)
        return;
    std::free(code->data);
    std::free(code->chunkName);
    std::free(code);
}

QV_EXPORT int32_t qv_Lua_Run(lua_State* L, const Lua::ByteCode* code, int32_t nresults)
{
    return GuardedState<int32_t>(L, 0, [&]() -> int32_t {
        NeedPointer(code, "bytecode");
        if (code->size < 0 || (code->data == nullptr && code->size > 0))
            Refuse(Lua::kCountOutOfRange, code->size);
        VM& vm = VM::FromState(L);
        int32_t count = 0;
        // The environment lookup can raise; the run itself reports its own errors.
        if (!RunProtected(L, 0, LUA_MULTRET, [&](lua_State* S) { count = vm.Run(S, *code, nresults, nullptr, nullptr); }))
            return 0;
        return count != 0 ? 1 : 0;
    });
}

QV_EXPORT int32_t qv_Lua_Collect(lua_State* L)
{
    return GuardedState<int32_t>(L, 0, [&] { return lua_gc(L, LUA_GCCOLLECT, 0); });
}

// Types, globals and signatures

QV_EXPORT void qv_Lua_RegisterTypes(lua_State* L, const TypeDescriptor* list)
{
    GuardedState(L, [&] {
        NeedPointer(list, "type list");
        RunProtected(L, 0, 0, [&](lua_State* S) { VM::FromState(S).RegisterTypes(list, S); });
    });
}

QV_EXPORT void qv_Lua_RegisterGlobals(lua_State* L, int32_t count)
{
    GuardedState(L, [&] {
        if (count <= 0)
            return;
        // Each global is a (name, value) pair of stack values.
        if (count > lua_gettop(L) / 2)
            Refuse(Lua::kCountOutOfRange, count);
        RunProtected(L, 2 * count, 0, [&](lua_State* S) { Lua::Environment::Current(S).RegisterGlobals(S, count); });
    });
}

QV_EXPORT TypeCode qv_Lua_GetTypeCode(const char* name)
{
    return Lua::GetTypeCode(name);
}

QV_EXPORT TypeCode qv_Lua_ToTypeCode(lua_State* L, int32_t index)
{
    return GuardedState<TypeCode>(L, 0, [&] {
        TypeCode code = 0;
        int absolute = ReadIndex(L, index);
        // The error names the argument the host asked for, an absent one included.
        int argument = index > lua_gettop(L) ? index : absolute;
        RunProtected(
            L, 0, 0, [&](lua_State* S) { code = Lua::CheckTypeTableCode(S, absolute, argument); },
            Lua::PendingStatus::Store);
        return code;
    });
}

QV_EXPORT CallSignature qv_Lua_GenerateCallSignature(const TypeCode* codes, int32_t count)
{
    Fnv1aHasher hasher;
    for (int32_t i = 0; codes != nullptr && i < count; ++i)
        hasher.AddUInt64(codes[i]);
    return hasher.Value();
}

QV_EXPORT void qv_Lua_GetCallParameters(lua_State* L, TypeCode* out, int32_t count)
{
    GuardedState(L, [&] {
        if (count > 0)
            NeedPointer(out, "parameter list");
        // Parameters past the top are absent and have no type.
        int top = lua_gettop(L);
        for (int32_t i = 0; i < count; ++i)
        {
            out[i] = 0;
            if (i < top)
                RunProtected(L, 0, 0, [&](lua_State* S) { out[i] = Lua::GetValueTypeCode(S, i + 1); });
        }
    });
}

QV_EXPORT CallSignature qv_Lua_GetCallSignature(lua_State* L)
{
    return GuardedState<CallSignature>(L, Fnv1aHasher::kOffsetBasis, [&] {
        Fnv1aHasher hasher;
        int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i)
        {
            TypeCode code = 0;
            RunProtected(L, 0, 0, [&](lua_State* S) { code = Lua::GetValueTypeCode(S, i); });
            hasher.AddUInt64(code);
        }
        return hasher.Value();
    });
}

// Struct values

QV_EXPORT TypedUserData* qv_Lua_CreateStruct(lua_State* L, TypeCode code)
{
    return GuardedState<TypedUserData*>(L, nullptr, [&] {
        TypedUserData* value = nullptr;
        RunProtected(
            L, 0, 1, [&](lua_State* S) { value = Lua::NewStruct(S, code); }, Lua::PendingStatus::Store);
        return value;
    });
}

QV_EXPORT bool qv_Lua_GetStruct(lua_State* L, int32_t index, TypeCode code, TypedUserData** out)
{
    return GuardedState<bool>(L, false, [&] {
        NeedPointer(out, "struct pointer");
        int absolute = ReadIndex(L, index);
        RunProtected(
            L, 0, 0, [&](lua_State* S) { Lua::CheckStruct(S, absolute, code, out); }, Lua::PendingStatus::Store);
        return *out != nullptr;
    });
}

QV_EXPORT bool qv_Lua_TryGetStruct(lua_State* L, int32_t index, TypeCode code, TypedUserData** out)
{
    return GuardedState<bool>(L, false, [&] {
        // Null first: a refused index leaves the host no stale pointer either.
        if (out != nullptr)
            *out = nullptr;
        TypedUserData* value = Lua::TryGetStruct(L, ReadIndex(L, index), code);
        if (out != nullptr)
            *out = value;
        return value != nullptr;
    });
}

QV_EXPORT void* qv_Lua_ToStruct(lua_State* L, int32_t index)
{
    return GuardedState<void*>(L, nullptr, [&] { return lua_touserdata(L, ReadIndex(L, index)); });
}

// Errors from host functions

QV_EXPORT int32_t qv_Lua_Error(lua_State* L, const char* message)
{
    return GuardedState<int32_t>(L, LUA_ERRRUN, [&] {
        const char* text = message != nullptr ? message : "";
        return VM::FromState(L).Protected(
            L, 0, 0, [&](lua_State* S) { luaL_error(S, "%s", text); }, Lua::PendingStatus::Store);
    });
}

QV_EXPORT int32_t qv_Lua_ArgError(lua_State* L, int32_t narg, const char* message)
{
    return GuardedState<int32_t>(L, LUA_ERRRUN, [&] {
        const char* text = message != nullptr ? message : "";
        return VM::FromState(L).Protected(
            L, 0, 0, [&](lua_State* S) { luaL_argerror(S, narg, text); }, Lua::PendingStatus::Store);
    });
}

// Stack and values

QV_EXPORT int32_t qv_Lua_CheckStack(lua_State* L, int32_t n)
{
    return GuardedState<int32_t>(L, 0, [&] { return lua_checkstack(L, n); });
}

QV_EXPORT int32_t qv_Lua_GetTop(lua_State* L)
{
    return GuardedState<int32_t>(L, 0, [&] { return lua_gettop(L); });
}

QV_EXPORT void qv_Lua_Pop(lua_State* L, int32_t n)
{
    GuardedState(L, [&] {
        NeedValues(L, n);
        lua_pop(L, n);
    });
}

QV_EXPORT void qv_Lua_Insert(lua_State* L, int32_t index)
{
    GuardedState(L, [&] {
        int absolute = SlotIndex(L, index);
        if (absolute < 0)
            Refuse(Lua::kIndexOutOfRange, index);
        lua_insert(L, absolute);
    });
}

QV_EXPORT void qv_Lua_PushNil(lua_State* L)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        lua_pushnil(L);
    });
}

QV_EXPORT void qv_Lua_PushBoolean(lua_State* L, int32_t value)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        lua_pushboolean(L, value);
    });
}

QV_EXPORT void qv_Lua_PushInteger(lua_State* L, int32_t value)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        lua_pushinteger(L, value);
    });
}

QV_EXPORT void qv_Lua_PushNumber(lua_State* L, double value)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        lua_pushnumber(L, value);
    });
}

QV_EXPORT void qv_Lua_PushString(lua_State* L, const char* text)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        lua_pushstring(L, text);
    });
}

QV_EXPORT int32_t qv_Lua_ToBoolean(lua_State* L, int32_t index)
{
    return GuardedState<int32_t>(L, 0, [&] { return lua_toboolean(L, ReadIndex(L, index)); });
}

QV_EXPORT int32_t qv_Lua_ToInteger(lua_State* L, int32_t index)
{
    return GuardedState<int32_t>(L, 0, [&] { return lua_tointegerx(L, ReadIndex(L, index), nullptr); });
}

QV_EXPORT double qv_Lua_ToNumber(lua_State* L, int32_t index)
{
    return GuardedState<double>(L, 0.0, [&] { return lua_tonumberx(L, ReadIndex(L, index), nullptr); });
}

QV_EXPORT const char* qv_Lua_ToString(lua_State* L, int32_t index)
{
    return GuardedState<const char*>(L, nullptr, [&] { return lua_tolstring(L, ReadIndex(L, index), nullptr); });
}

QV_EXPORT uint32_t qv_Lua_ToUInt32(lua_State* L, int32_t index)
{
    return GuardedState<uint32_t>(L, 0, [&] {
        return uint32_t(ToUnsigned(L, ReadIndex(L, index), std::numeric_limits<uint32_t>::max()));
    });
}

QV_EXPORT uint64_t qv_Lua_ToUInt64(lua_State* L, int32_t index)
{
    return GuardedState<uint64_t>(L, 0, [&] {
        return ToUnsigned(L, ReadIndex(L, index), std::numeric_limits<uint64_t>::max());
    });
}

QV_EXPORT int32_t qv_Lua_OptBoolean(lua_State* L, int32_t index, int32_t defaultValue)
{
    return GuardedState<int32_t>(L, defaultValue, [&] {
        int32_t value = defaultValue;
        int absolute = ReadIndex(L, index);
        // An absent argument is settled here: a traceback handler may sit above the top.
        if (absolute > lua_gettop(L))
            return value;
        RunProtected(L, 0, 0, [&](lua_State* S) { value = luaL_optboolean(S, absolute, defaultValue); });
        return value;
    });
}

QV_EXPORT void qv_Lua_NewTable(lua_State* L)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        lua_createtable(L, 0, 0);
    });
}

QV_EXPORT int32_t qv_Lua_GetTable(lua_State* L, int32_t index)
{
    return GuardedState<int32_t>(L, LUA_TNIL, [&] {
        NeedValues(L, 1);
        int absolute = SlotIndex(L, index);
        int type = LUA_TNIL;
        // The key is consumed either way; a metamethod error leaves nil in its place.
        if (!RunProtected(L, 1, 1, [&](lua_State* S) { type = lua_gettable(S, absolute); }))
        {
            lua_pushnil(L);
            return int32_t(LUA_TNIL);
        }
        return int32_t(type);
    });
}

QV_EXPORT void qv_Lua_SetTable(lua_State* L, int32_t index)
{
    GuardedState(L, [&] {
        NeedValues(L, 2);
        int absolute = SlotIndex(L, index);
        RunProtected(L, 2, 0, [&](lua_State* S) { lua_settable(S, absolute); });
    });
}

QV_EXPORT int32_t qv_Lua_GetGlobal(lua_State* L, const char* name)
{
    return GuardedState<int32_t>(L, LUA_TNIL, [&] {
        NeedPointer(name, "global name");
        Reserve(L, 2);
        int type = LUA_TNIL;
        // Read from the real globals, whatever table a script made the thread's own; an
        // error there stops this call only.
        if (!RunProtected(L, 0, 1, [&](lua_State* S) {
                VM::FromState(S).PushGlobals(S);
                type = lua_getfield(S, -1, name);
                lua_remove(S, -2);
            }))
        {
            lua_pushnil(L);
            return int32_t(LUA_TNIL);
        }
        return int32_t(type);
    });
}

QV_EXPORT bool qv_Lua_Next(lua_State* L, int32_t index)
{
    return GuardedState<bool>(L, false, [&] {
        NeedValues(L, 1);
        int absolute = SlotIndex(L, index);
        bool more = false;
        bool ok = RunProtected(L, 1, LUA_MULTRET, [&](lua_State* S) {
            luaL_argexpected(S, lua_istable(S, absolute), absolute, "table");
            more = lua_next(S, absolute) != 0;
        });
        return ok && more;
    });
}

QV_EXPORT int32_t qv_Lua_ObjLen(lua_State* L, int32_t index)
{
    return GuardedState<int32_t>(L, 0, [&] { return lua_objlen(L, ReadIndex(L, index)); });
}

// References and calls

QV_EXPORT int32_t qv_Lua_Ref(lua_State* L, int32_t index)
{
    return GuardedState<int32_t>(L, 0, [&] { return Lua::Ref(L, ReadIndex(L, index)); });
}

QV_EXPORT int32_t qv_Lua_ToFunctionRef(lua_State* L, int32_t index)
{
    return GuardedState<int32_t>(L, 0, [&] {
        int absolute = ReadIndex(L, index);
        return lua_isfunction(L, absolute) ? Lua::Ref(L, absolute) : 0;
    });
}

QV_EXPORT void qv_Lua_Unref(lua_State* L, int32_t ref)
{
    GuardedState(L, [&] {
        if (VM* vm = VM::TryFromState(L))
            vm->Unref(ref);
    });
}

QV_EXPORT void qv_Lua_PushRef(lua_State* L, int32_t ref)
{
    GuardedState(L, [&] {
        Reserve(L, 1);
        Lua::PushRef(L, ref);
    });
}

QV_EXPORT bool qv_Lua_RefEquals(lua_State* L, int32_t refA, int32_t refB)
{
    return GuardedState<bool>(L, false, [&] {
        Reserve(L, 2);
        Lua::PushRef(L, refA);
        Lua::PushRef(L, refB);
        bool equal = lua_isfunction(L, -1) && lua_topointer(L, -1) == lua_topointer(L, -2);
        lua_pop(L, 2);
        return equal;
    });
}

QV_EXPORT void qv_Lua_Call(lua_State* L, int32_t functionRef, int32_t nargs, int32_t nresults)
{
    GuardedState(L, [&] {
        NeedValues(L, nargs);
        if (nresults < LUA_MULTRET)
            Refuse(Lua::kCountOutOfRange, nresults);
        // Room for the results is made before the call, so that none is ever cut short.
        if (nresults > 0)
            Reserve(L, nresults);
        int32_t count = 0;
        Lua::Environment* environment = Lua::Environment::FromThread(L);
        if (environment == nullptr || functionRef == 0)
            lua_pop(L, nargs);
        else
            count = environment->CallRef(L, functionRef, nargs, nresults);
        if (nresults == LUA_MULTRET)
            return;
        if (count > nresults)
            lua_pop(L, count - nresults);
        for (; count < nresults; ++count)
            lua_pushnil(L);
    });
}
