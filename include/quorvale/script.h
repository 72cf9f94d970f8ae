/* The script host's C interface: the records the host fills or reads, the callbacks it
 * hands over, and every qv_Lua_ export. Plain C (C11) and C++; a host needs neither
 * Luau's headers nor any other header of the library. The records are laid out for a
 * 64-bit process with natural alignment and never change shape. */
#ifndef QUORVALE_SCRIPT_H
#define QUORVALE_SCRIPT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lua_State lua_State;

#ifdef __cplusplus
}
/* Handles are single pointers the host only passes back. A C++ host sees the library's
 * own class names behind them, so the pointers it gets are the ones the library's C++
 * code takes; a C host sees incomplete structs. Either way nothing is dereferenced. */
namespace Quorvale {
class Type;
namespace Lua {
class Environment;
class VM;
} // namespace Lua
} // namespace Quorvale
typedef Quorvale::Lua::VM QvVM;
typedef Quorvale::Lua::Environment QvEnvironment;
typedef Quorvale::Type QvType;
extern "C" {
#else
typedef struct QvVM QvVM;
typedef struct QvEnvironment QvEnvironment;
typedef struct QvType QvType;
#endif

/* A host function callable from scripts; the same type as Luau's lua_CFunction. */
typedef int (*QvCFunction)(lua_State* L);

/* Which script-visible type a value or type table is: the hash of the type's name. */
typedef uint64_t QvTypeCode;
/* Which argument types a call carries, so the host can pick an overload. */
typedef uint64_t QvCallSignature;

/* Every message and error of a VM; level 0 print, 1 warning, 2 error. L is null only for
 * the one line of a VM that could not be made (qv_Lua_CreateVM). */
typedef void (*QvLogCallback)(lua_State* L, int32_t level, const char* message, const char* trace);
/* Must push exactly one value, the module, onto L. */
typedef void (*QvRequireCallback)(lua_State* L, const char* name);
/* Receives each parse error with its Luau source position (line and byte column, both from 0). */
typedef void (*QvParseErrorCallback)(const char* message, int32_t line, int32_t column);

/* Filled by the host. */
typedef struct QvVMOptions
{
    QvLogCallback logCallback;
    QvRequireCallback requireCallback;
    uint8_t traceback; /* non-zero: errors carry a traceback, log calls the stack trace */
} QvVMOptions;

/* Threads and stacks. One host thread makes every call into the library, across all VMs
 * and games: the library starts no threads and takes no locks, some of its state is
 * process-wide (VM ids, member names), and the handles it gives are used on later calls
 * of the same thread. A host with worker threads (a client per player, say) has them hand
 * the calls they want made to the host thread, through a queue, not a lock: a callback
 * calls back into the library on the same thread, so a lock taken around every call
 * waits for itself at the first nested call. On the host thread a call may come from a
 * fiber or a signal handler (below). Deep nesting fails with "C stack overflow" before the native stack runs out. On Linux and Windows the library reads the calling thread's
 * bounds and needs, below its outermost call into the VM, 104 KiB of stack (160 KiB under
 * AddressSanitizer, 176 KiB unoptimised): a thread of 256 KiB serves in every build, and
 * on less every call fails with a logged reason naming the room and the minimum. On a
 * stack whose bounds it cannot read (a fiber, an alternate signal stack, other platforms)
 * it assumes 192 KiB below the outermost call, so such a stack needs 256 KiB. A host
 * function's own frames may take 32 KiB between two calls into the library. A host
 * function may switch to a fiber, or raise a signal handled on an alternate stack, and
 * call into the same VM there: that call is bounded by the stack it runs on, and the
 * first stack's bound comes back as it returns. A fiber's stack must be memory of its
 * own: one carved out of a thread's stack is taken for that thread's. A thread's bounds
 * are read once, on its first call, so a later setrlimit is not seen. A signal handler
 * may call in only for a signal a host function raises itself, never for an asynchronous
 * one. Every cycle of calls in Luau's parser, compiler and tree walks passes a check of
 * the native stack, against a limit that every export reading source (qv_Lua_Compile,
 * qv_Lua_Parse) sets as it begins: the end of the stack below the call, less a reserve
 * (16 KiB in the release build) for the deepest chain of frames between two checks and
 * the raising of the error. Text nested deeper stops there with
 * "C stack overflow" at the line it reached: qv_Lua_Compile compiles it into a compile
 * error, which qv_Lua_Run reports as a syntax error, and qv_Lua_Parse reports it through
 * onError at the line and column, counted from 0, and returns null. */

/* Luau bytecode handed to and from the host; C-allocated, freed by qv_Lua_FreeByteCode. */
typedef struct QvByteCode
{
    void* data;
    int32_t size;
    char* chunkName; /* null for bytecode made by qv_Lua_Compile */
} QvByteCode;

/* The flags of a QvTypeDescriptor. */
enum QvTypeFlags
{
    QvTypeFlagStruct = 1,  /* the value lives in the userdata's payload */
    QvTypeFlagForeign = 2, /* implemented by the host; its functions are reached through thunks */
};

typedef struct QvTypeMember
{
    const char* name; /* null ends a member list */
    QvCFunction function;
} QvTypeMember;

/* The host builds arrays of them ended by an element with a null name. */
typedef struct QvTypeDescriptor
{
    const char* name;
    QvTypeCode code;     /* 0: the code of name */
    QvTypeCode baseCode; /* 0: no base */
    uint16_t flags;
    uint16_t size; /* payload bytes of a Struct value */
    const QvTypeMember* staticMethods;
    const QvTypeMember* staticGetters;
    const QvTypeMember* staticSetters;
    const QvTypeMember* methods;
    const QvTypeMember* getters;
    const QvTypeMember* setters;
    const QvTypeMember* metaMethods;
} QvTypeDescriptor;

/* The header of every value made for a type; the host reads and writes it in place. The
 * payload of a Struct value follows it. */
typedef struct QvTypedUserData
{
    QvTypeCode typeCode;
    QvEnvironment* environment; /* the environment that made the value; not owned */
    QvType* type;
} QvTypedUserData;

/* What the host reads of one parsed attribute. */
typedef struct QvScriptAttribute
{
    const char* name;      /* after alias resolution and trimming */
    const char* arguments; /* the text between the parentheses, trimmed; "" when none */
} QvScriptAttribute;

/* The initial value of a field, by the field's type: a bool in the first byte, a double,
 * a string's text (null when empty) or an array's element type name; all zero otherwise. */
typedef union QvFieldDefaultValue
{
    uint64_t bits;
    bool boolean;
    double number;
    const char* text;
} QvFieldDefaultValue;

/* What the host reads of one serialized field. */
typedef struct QvScriptField
{
    const char* name;
    const char* typeName; /* "table" for an array-style table type */
    int32_t valueBegin;   /* byte offsets of the initial value; both just past the */
    int32_t valueEnd;     /* statement when there is none */
    int32_t attributeCount;
    QvScriptAttribute** attributes; /* in source order */
    QvFieldDefaultValue defaultValue;
} QvScriptField;

/* What the host reads of a whole parse result; it frees it with qv_Lua_FreeParseResults. */
typedef struct QvParseResults
{
    QvScriptField** fields; /* ascending byte-wise order of their names */
    int32_t fieldCount;
    QvScriptAttribute** attributes; /* script-level, in source order */
    int32_t attributeCount;
    const char** dependencies; /* each once, ascending byte-wise order */
    int32_t dependencyCount;
    int32_t returnOffset; /* where the top-level return begins; -1 when there is none */
} QvParseResults;

/* A text handed to the host together with its length; the host frees it with qv_Buffer_Free. */
typedef struct QvCStringBuffer
{
    int32_t length; /* bytes including the terminating NUL */
    char* data;
} QvCStringBuffer;

/* The protected calls are qv_Lua_ToTypeCode, qv_Lua_CreateStruct, qv_Lua_GetStruct,
 * qv_Lua_Error and qv_Lua_ArgError: the checks and the reports a host function makes.
 * Each leaves its status pending for the calling script, so a success clears an earlier
 * failure. Every other export only records a failure, and never clears one; a failure
 * while no script runs is logged and leaves nothing pending. A host mistake (a null
 * state or pointer, an index or count outside the stack) is such a failure: the export
 * returns its failure value. A positive index above the top is no mistake for the
 * exports that read a value (the qv_Lua_To reads, qv_Lua_OptBoolean, qv_Lua_ObjLen,
 * qv_Lua_Ref, qv_Lua_ToFunctionRef, the struct reads): it reads as none, an absent
 * argument, as a host function reads its optional ones, silently; the checks
 * (qv_Lua_ToTypeCode, qv_Lua_GetStruct) then report none as any other wrong value. Any
 * other index outside the stack (0, below the bottom, an upvalue index) is logged. */

/* VM, code and parsing */
/* Null when the VM cannot be made (memory ran short at any step of making it): nothing
 * of it is left behind, and the options' log callback is told why, at level 2 with a null
 * state (there is no VM yet) and a trace that is empty when traceback is on, null when off. */
lua_State* qv_Lua_CreateVM(const QvVMOptions* options);
/* Gives the VM of L and releases nothing: a VM goes with the game made over it
 * (qv_Game_Destroy), and one no game owns stays until the process ends. Null, logged,
 * while a script of the VM runs. */
QvVM* qv_Lua_FreeVM(lua_State* L);
/* The VM's id, from 1 in the order VMs are made; 0 for a state of no VM. */
int32_t qv_Lua_GetVmId(lua_State* L);
/* Luau's bytecode of the whole source; a compile error is carried in it and logged when
 * the bytecode is run. Null for a null source and when memory runs out in the compile.
 * The host frees it with qv_Lua_FreeByteCode. */
QvByteCode* qv_Lua_Compile(const char* source);
/* A copy of size bytes of bytecode under chunkName, freed with qv_Lua_FreeByteCode. */
QvByteCode* qv_Lua_CreateByteCode(const void* data, int32_t size, const char* chunkName);
/* Frees bytecode made by qv_Lua_Compile or qv_Lua_CreateByteCode. */
void qv_Lua_FreeByteCode(QvByteCode* code);
/* Runs the chunk in the sandbox of L's thread, leaving nresults results: 1 when it ran and
 * produced results, else 0. So a chunk run for no results gives 0 either way; a load or
 * run error is logged (level 2), which tells a failure. */
int32_t qv_Lua_Run(lua_State* L, const QvByteCode* code, int32_t nresults);
/* A full garbage collection of the VM. */
int32_t qv_Lua_Collect(lua_State* L);
/* Null after a parse error or a field error (each reported through onError); an
 * unrecognized attribute is reported and the result still returned. */
QvParseResults* qv_Lua_Parse(const char* source, QvParseErrorCallback onError);
/* Deletes the result with all it owns; null is allowed. */
void qv_Lua_FreeParseResults(QvParseResults* results);

/* Types, globals and signatures */
/* Declares the types of list (ended by a null name) in order; a base is named by its
 * code and must be registered already. A null list is refused (logged). */
void qv_Lua_RegisterTypes(lua_State* L, const QvTypeDescriptor* list);
/* Takes count (name, value) pairs from the top of L and sets them as real globals, seen
 * by every chunk of the VM. */
void qv_Lua_RegisterGlobals(lua_State* L, int32_t count);
/* The code of a type name, the same in every VM and process. */
QvTypeCode qv_Lua_GetTypeCode(const char* name);
/* The code of the type table at index; 0 after a reported error for any other value. */
QvTypeCode qv_Lua_ToTypeCode(lua_State* L, int32_t index);
/* The signature of an overload whose parameters have the count type codes given. */
QvCallSignature qv_Lua_GenerateCallSignature(const QvTypeCode* codes, int32_t count);
/* The type codes of the values at stack indices 1 to count. */
void qv_Lua_GetCallParameters(lua_State* L, QvTypeCode* out, int32_t count);
/* The signature of every value on L's stack, bottom to top: the call's arguments. */
QvCallSignature qv_Lua_GetCallSignature(lua_State* L);

/* Struct values */
/* Pushes a new zero-filled value of the registered Struct type and gives its header;
 * null, with nothing pushed, after a reported error. */
QvTypedUserData* qv_Lua_CreateStruct(lua_State* L, QvTypeCode code);
/* Sets *out to the header of the value at index when it is of type code exactly;
 * otherwise reports the error and leaves *out as it was (so the host nulls it first). */
bool qv_Lua_GetStruct(lua_State* L, int32_t index, QvTypeCode code, QvTypedUserData** out);
/* The same without an error: *out is null, and the result false, when the value is not
 * of type code, and when the index is outside the stack (that mistake logged). */
bool qv_Lua_TryGetStruct(lua_State* L, int32_t index, QvTypeCode code, QvTypedUserData** out);
/* The header of a userdata or a light userdata's pointer, unchecked; null otherwise. */
void* qv_Lua_ToStruct(lua_State* L, int32_t index);

/* Errors from host functions */
/* Reports message as the calling script's error: logged at once, the script unwinds
 * once the host function returns. Gives the status (2). */
int32_t qv_Lua_Error(lua_State* L, const char* message);
/* The same with Luau's text for a bad argument narg. */
int32_t qv_Lua_ArgError(lua_State* L, int32_t narg, const char* message);

/* Stack and values */
/* Makes room for n more values; 0 when it cannot. */
int32_t qv_Lua_CheckStack(lua_State* L, int32_t n);
/* The number of values on L's stack. */
int32_t qv_Lua_GetTop(lua_State* L);
/* Removes n values from the top. */
void qv_Lua_Pop(lua_State* L, int32_t n);
/* Moves the top value to index, shifting the ones above up. */
void qv_Lua_Insert(lua_State* L, int32_t index);
/* Each pushes one value (an integer as a Luau number, a copy of the text; a null text
 * pushes nil, with no log). */
void qv_Lua_PushNil(lua_State* L);
void qv_Lua_PushBoolean(lua_State* L, int32_t value);
void qv_Lua_PushInteger(lua_State* L, int32_t value);
void qv_Lua_PushNumber(lua_State* L, double value);
void qv_Lua_PushString(lua_State* L, const char* text);
/* 0 for nil and false, 1 for every other value. */
int32_t qv_Lua_ToBoolean(lua_State* L, int32_t index);
/* The number at index (or a numeric string) as an integer; 0 for other values. */
int32_t qv_Lua_ToInteger(lua_State* L, int32_t index);
/* The number at index (or a numeric string); 0 for other values. */
double qv_Lua_ToNumber(lua_State* L, int32_t index);
/* The text of a string or number (a number is turned into a string in place); null for
 * other values. It ends at the first zero byte (qv_Lua_ObjLen gives the whole length) and
 * stays valid while the value is on the stack. */
const char* qv_Lua_ToString(lua_State* L, int32_t index);
/* The decimal number the text of a string or number starts with; 0 for other values. */
uint32_t qv_Lua_ToUInt32(lua_State* L, int32_t index);
/* The same in 64 bits. */
uint64_t qv_Lua_ToUInt64(lua_State* L, int32_t index);
/* The boolean at index; defaultValue for none or nil; any other value is an error. */
int32_t qv_Lua_OptBoolean(lua_State* L, int32_t index, int32_t defaultValue);
/* Pushes a new empty table. */
void qv_Lua_NewTable(lua_State* L);
/* Replaces the key on top by t[key] of the table t at index; gives its type (as
 * qv_Lua_GetGlobal). */
int32_t qv_Lua_GetTable(lua_State* L, int32_t index);
/* t[key] = value of the table t at index, with the value on top and the key below it;
 * pops both. */
void qv_Lua_SetTable(lua_State* L, int32_t index);
/* Pushes the real global name (not a chunk's sandbox global) and gives its type: 0 nil,
 * 1 boolean, 2 light userdata, 3 number, 4 integer, 5 vector, 6 string, 7 table,
 * 8 function, 9 userdata, 10 thread, 11 buffer. */
int32_t qv_Lua_GetGlobal(lua_State* L, const char* name);
/* Replaces the key on top by the next key and its value of the table at index; false,
 * with the key popped, at the end. */
bool qv_Lua_Next(lua_State* L, int32_t index);
/* The length of a string in bytes, or of a table's array part. */
int32_t qv_Lua_ObjLen(lua_State* L, int32_t index);

/* References and calls */
/* A reference that keeps the value at index (0 for nil); the host frees it with
 * qv_Lua_Unref, after which the number names nothing. */
int32_t qv_Lua_Ref(lua_State* L, int32_t index);
/* The same for a function only: any other value gives 0, which names nothing. */
int32_t qv_Lua_ToFunctionRef(lua_State* L, int32_t index);
/* Frees a reference; 0 is ignored. */
void qv_Lua_Unref(lua_State* L, int32_t ref);
/* Pushes the referenced value. */
void qv_Lua_PushRef(lua_State* L, int32_t ref);
/* Whether both references name the same function (other values never compare equal). */
bool qv_Lua_RefEquals(lua_State* L, int32_t refA, int32_t refB);
/* Calls the referenced function with the nargs values on top, in the sandbox of L's
 * thread, and leaves exactly nresults values (nil-padded; nils after a logged failure or
 * for reference 0); nresults -1 leaves all it returned. */
void qv_Lua_Call(lua_State* L, int32_t functionRef, int32_t nargs, int32_t nresults);

#ifdef __cplusplus
}
#endif

#endif
