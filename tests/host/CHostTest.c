/* A host written in C: the public header compiles as C11 and its records have the
 * layout the library was built with, and a script compiles and runs through the shared
 * library. Prints what failed and exits non-zero. */
#include <quorvale/quorvale.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(QvVMOptions) == 24 && offsetof(QvVMOptions, traceback) == 16, "QvVMOptions");
_Static_assert(sizeof(QvByteCode) == 24 && offsetof(QvByteCode, chunkName) == 16, "QvByteCode");
_Static_assert(sizeof(QvTypeMember) == 16, "QvTypeMember");
_Static_assert(sizeof(QvTypeDescriptor) == 88 && offsetof(QvTypeDescriptor, flags) == 24 &&
                   offsetof(QvTypeDescriptor, size) == 26 && offsetof(QvTypeDescriptor, metaMethods) == 80,
               "QvTypeDescriptor");
_Static_assert(sizeof(QvTypedUserData) == 24, "QvTypedUserData");
_Static_assert(sizeof(QvScriptAttribute) == 16, "QvScriptAttribute");
_Static_assert(sizeof(QvScriptField) == 48 && offsetof(QvScriptField, defaultValue) == 40, "QvScriptField");
_Static_assert(sizeof(QvParseResults) == 48 && offsetof(QvParseResults, returnOffset) == 44, "QvParseResults");
_Static_assert(sizeof(QvMessageBuffer) == 16 && offsetof(QvMessageBuffer, data) == 8, "QvMessageBuffer");
_Static_assert(sizeof(QvCStringBuffer) == 16 && offsetof(QvCStringBuffer, data) == 8, "QvCStringBuffer");

static int failures = 0;
static char lastPrint[64];
static int errorCount = 0;

/* qv_Lua_FreeVM hands the VM to a C++ host to delete; a C host keeps its VM for the
 * life of the process, reachable from here. */
static lua_State* vm = NULL;

static void Check(int condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

static void OnLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    (void)L;
    (void)trace;
    if (level == 0)
        snprintf(lastPrint, sizeof lastPrint, "%s", message);
    else if (level == 2)
        ++errorCount;
}

static int32_t RunSource(const char* source, int32_t nresults)
{
    QvByteCode* code = qv_Lua_Compile(source);
    if (code == NULL)
        return -1;
    int32_t count = qv_Lua_Run(vm, code, nresults);
    qv_Lua_FreeByteCode(code);
    return count;
}

int main(void)
{
    QvVMOptions options = {OnLog, NULL, 0};
    vm = qv_Lua_CreateVM(&options);
    Check(vm != NULL, "qv_Lua_CreateVM gives a state");
    if (vm == NULL)
        return 1;

    Check(RunSource("print('from C') return 6 * 7", 1) == 1, "the chunk gives its one result");
    Check(qv_Lua_ToInteger(vm, -1) == 42, "the result is 42");
    qv_Lua_Pop(vm, 1);
    Check(strcmp(lastPrint, "from C") == 0, "print reaches the log callback");

    int32_t top = qv_Lua_GetTop(vm);
    Check(RunSource("error('boom')", 0) == 0 && errorCount == 1, "a failing chunk is logged once and gives 0");
    Check(qv_Lua_GetTop(vm) == top, "the stack is left as it was");

    Check(qv_Lua_GetTypeCode("Vector3") == qv_Lua_GetTypeCode("Vector3") && qv_Lua_GetTypeCode("Vector3") != 0,
          "type codes are stable");
    return failures == 0 ? 0 : 1;
}
