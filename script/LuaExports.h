// The script host's C interface: what the host calls, declared for hosts written in C++
// (the stand-in host and the tests use exactly these declarations).
#pragma once

#include "script/Export.h"
#include "script/Fnv1aHasher.h"
#include "script/Type.h"
#include "script/VM.h"

#include <lua.h>

#include <cstdint>

namespace Quorvale {
struct ParseResults;
}

namespace Quorvale::Lua {

// Host mistakes the exports refuse (logged, and recorded for the calling script).
inline constexpr const char* kIndexOutOfRange = "stack index %d is out of range";
inline constexpr const char* kCountOutOfRange = "count %d is out of range";
inline constexpr const char* kStackIsFull = "no room on the stack for %d more values";
inline constexpr const char* kNullArgument = "null %s";

} // namespace Quorvale::Lua

// The protected calls are qv_Lua_ToTypeCode, qv_Lua_CreateStruct, qv_Lua_GetStruct,
// qv_Lua_Error and qv_Lua_ArgError: the checks and the reports a host function makes.
// Each leaves its status pending for the calling script, so a success clears an earlier
// failure. Every other export only records a failure, and never clears one.
using QvParseErrorCallback = void (*)(const char* message, int32_t line, int32_t column);

// VM, code and parsing
QV_EXPORT lua_State* qv_Lua_CreateVM(const Quorvale::Lua::VMOptions* options);
QV_EXPORT Quorvale::Lua::VM* qv_Lua_FreeVM(lua_State* L);
QV_EXPORT int32_t qv_Lua_GetVmId(lua_State* L);
QV_EXPORT Quorvale::Lua::ByteCode* qv_Lua_Compile(const char* source);
QV_EXPORT Quorvale::Lua::ByteCode* qv_Lua_CreateByteCode(const void* data, int32_t size, const char* chunkName);
QV_EXPORT void qv_Lua_FreeByteCode(Quorvale::Lua::ByteCode* code);
QV_EXPORT int32_t qv_Lua_Run(lua_State* L, const Quorvale::Lua::ByteCode* code, int32_t nresults);
QV_EXPORT int32_t qv_Lua_Collect(lua_State* L);

// Types, globals and signatures
QV_EXPORT void qv_Lua_RegisterTypes(lua_State* L, const Quorvale::TypeDescriptor* list);
QV_EXPORT void qv_Lua_RegisterGlobals(lua_State* L, int32_t count);
QV_EXPORT Quorvale::TypeCode qv_Lua_GetTypeCode(const char* name);
QV_EXPORT Quorvale::TypeCode qv_Lua_ToTypeCode(lua_State* L, int32_t index);
QV_EXPORT Quorvale::CallSignature qv_Lua_GenerateCallSignature(const Quorvale::TypeCode* codes, int32_t count);
QV_EXPORT void qv_Lua_GetCallParameters(lua_State* L, Quorvale::TypeCode* out, int32_t count);
QV_EXPORT Quorvale::CallSignature qv_Lua_GetCallSignature(lua_State* L);

// Struct values
QV_EXPORT Quorvale::TypedUserData* qv_Lua_CreateStruct(lua_State* L, Quorvale::TypeCode code);
QV_EXPORT bool qv_Lua_GetStruct(lua_State* L, int32_t index, Quorvale::TypeCode code, Quorvale::TypedUserData** out);
QV_EXPORT bool qv_Lua_TryGetStruct(lua_State* L, int32_t index, Quorvale::TypeCode code, Quorvale::TypedUserData** out);
QV_EXPORT void* qv_Lua_ToStruct(lua_State* L, int32_t index);

// Errors from host functions
QV_EXPORT int32_t qv_Lua_Error(lua_State* L, const char* message);
QV_EXPORT int32_t qv_Lua_ArgError(lua_State* L, int32_t narg, const char* message);

// Stack and values
QV_EXPORT int32_t qv_Lua_CheckStack(lua_State* L, int32_t n);
QV_EXPORT int32_t qv_Lua_GetTop(lua_State* L);
QV_EXPORT void qv_Lua_Pop(lua_State* L, int32_t n);
QV_EXPORT void qv_Lua_Insert(lua_State* L, int32_t index);
QV_EXPORT void qv_Lua_PushNil(lua_State* L);
QV_EXPORT void qv_Lua_PushBoolean(lua_State* L, int32_t value);
QV_EXPORT void qv_Lua_PushInteger(lua_State* L, int32_t value);
QV_EXPORT void qv_Lua_PushNumber(lua_State* L, double value);
QV_EXPORT void qv_Lua_PushString(lua_State* L, const char* text);
QV_EXPORT int32_t qv_Lua_ToBoolean(lua_State* L, int32_t index);
QV_EXPORT int32_t qv_Lua_ToInteger(lua_State* L, int32_t index);
QV_EXPORT double qv_Lua_ToNumber(lua_State* L, int32_t index);
QV_EXPORT const char* qv_Lua_ToString(lua_State* L, int32_t index);
QV_EXPORT uint32_t qv_Lua_ToUInt32(lua_State* L, int32_t index);
QV_EXPORT uint64_t qv_Lua_ToUInt64(lua_State* L, int32_t index);
QV_EXPORT int32_t qv_Lua_OptBoolean(lua_State* L, int32_t index, int32_t defaultValue);
QV_EXPORT void qv_Lua_NewTable(lua_State* L);
QV_EXPORT int32_t qv_Lua_GetTable(lua_State* L, int32_t index);
QV_EXPORT void qv_Lua_SetTable(lua_State* L, int32_t index);
QV_EXPORT int32_t qv_Lua_GetGlobal(lua_State* L, const char* name);
QV_EXPORT bool qv_Lua_Next(lua_State* L, int32_t index);
QV_EXPORT int32_t qv_Lua_ObjLen(lua_State* L, int32_t index);

// References and calls
QV_EXPORT int32_t qv_Lua_Ref(lua_State* L, int32_t index);
QV_EXPORT int32_t qv_Lua_ToFunctionRef(lua_State* L, int32_t index);
QV_EXPORT void qv_Lua_Unref(lua_State* L, int32_t ref);
QV_EXPORT void qv_Lua_PushRef(lua_State* L, int32_t ref);
QV_EXPORT bool qv_Lua_RefEquals(lua_State* L, int32_t refA, int32_t refB);
QV_EXPORT void qv_Lua_Call(lua_State* L, int32_t functionRef, int32_t nargs, int32_t nresults);
