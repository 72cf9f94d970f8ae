/* The script host alone, from C: a VM with one host type, chunks run and their failures
 * told apart, a string read with its length, and a function kept and called by
 * reference. Prints what it sees; exits 1 when something is not as shown. */
#include <quorvale/quorvale.h>

#include <stdio.h>
#include <string.h>

static int errors = 0;
/* No game owns this VM, so it lives until the process ends (qv_Lua_FreeVM releases
 * nothing): the host keeps its state reachable for as long. */
static lua_State* vm = NULL;

/* Every print and error of the VM arrives here, level 0 print, 1 warning, 2 error. */
static void OnLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    (void)L;
    (void)trace; /* null or empty here: the VM was made with traceback off */
    if (level >= 2)
        ++errors;
    printf("%s%s\n", level == 0 ? "print: " : level == 1 ? "warning: " : "error: ", message ? message : "");
}

/* The state the last Dice.Roll ran on. */
static lua_State* rolledOn = NULL;

/* Dice.Roll(sides), a host function. A bad argument is reported with qv_Lua_ArgError,
 * which logs it at once; the function then returns normally (its results are not read)
 * and the calling script unwinds. */
static int DiceRoll(lua_State* L)
{
    rolledOn = L; /* a thread of the VM, not the state qv_Lua_CreateVM gave */
    int32_t sides = qv_Lua_ToInteger(L, 1);
    if (sides < 1)
    {
        qv_Lua_ArgError(L, 1, "a die has at least one side");
        return 0;
    }
    qv_Lua_PushInteger(L, sides); /* a loaded die: always its highest face */
    return 1;
}

static const QvTypeMember diceStatics[] = {{"Roll", DiceRoll}, {NULL, NULL}};

/* Compiles and runs source, asking for nresults results; qv_Lua_Run's own answer. */
static int32_t Run(const char* source, int32_t nresults)
{
    QvByteCode* code = qv_Lua_Compile(source);
    int32_t ran = qv_Lua_Run(vm, code, nresults);
    qv_Lua_FreeByteCode(code);
    return ran;
}

int main(void)
{
    QvVMOptions options = {OnLog, NULL, 0};
    vm = qv_Lua_CreateVM(&options);
    if (vm == NULL)
        return 1;
    printf("a fresh stack holds %d value\n", (int)qv_Lua_GetTop(vm));

    /* Host types are Foreign: their functions are the host's, reached through thunks. */
    QvTypeDescriptor types[2];
    memset(types, 0, sizeof types);
    types[0].name = "Dice";
    types[0].flags = QvTypeFlagForeign;
    types[0].staticMethods = diceStatics;
    qv_Lua_RegisterTypes(vm, types);

    /* A chunk run for no results gives 0 whether or not it failed: the log tells. */
    int before = errors;
    int32_t ran = Run("print('rolled ' .. Dice.Roll(6))", 0);
    printf("ran: %d, failed: %s\n", (int)ran, errors > before ? "yes" : "no");
    /* A host function (and the log callback) gets the thread a script runs on; the VM's id
     * tells which VM that thread belongs to. */
    printf("rolled on the VM's own state: %s, on VM %d: %s\n", rolledOn == vm ? "yes" : "no",
           (int)qv_Lua_GetVmId(vm), qv_Lua_GetVmId(rolledOn) == qv_Lua_GetVmId(vm) ? "yes" : "no");
    before = errors;
    ran = Run("print('rolled ' .. Dice.Roll(0)) print('not reached')", 0);
    printf("ran: %d, failed: %s\n", (int)ran, errors > before ? "yes" : "no");
    /* A script's pcall around the failing host function sees an empty message. */
    Run("local ok, message = pcall(Dice.Roll, 0) print(tostring(ok) .. ' [' .. message .. ']')", 0);

    /* Asked for results, a chunk that ran gives 1 and leaves them on the stack. */
    ran = Run("return 'nul\\0inside', function(a, b) return a * b end", 2);
    printf("ran: %d, top: %d\n", (int)ran, (int)qv_Lua_GetTop(vm));
    /* qv_Lua_ToString stops at the zero byte; qv_Lua_ObjLen gives the whole length. */
    printf("string: \"%s\", length %d\n", qv_Lua_ToString(vm, -2), (int)qv_Lua_ObjLen(vm, -2));
    /* A reference keeps the function after it leaves the stack; 0 names no function. */
    int32_t multiply = qv_Lua_ToFunctionRef(vm, -1);
    printf("references: %d for the string, a non-zero one for the function: %s\n",
           (int)qv_Lua_ToFunctionRef(vm, -2), multiply != 0 ? "yes" : "no");
    qv_Lua_Pop(vm, 2);
    qv_Lua_PushInteger(vm, 6);
    qv_Lua_PushInteger(vm, 7);
    qv_Lua_Call(vm, multiply, 2, 1); /* takes the two arguments, leaves exactly one value */
    printf("6 * 7 = %d\n", (int)qv_Lua_ToInteger(vm, -1));
    qv_Lua_Pop(vm, 1);
    /* The host frees its reference; the number then names nothing and is forgotten. */
    qv_Lua_Unref(vm, multiply);

    /* A chunk's own globals live in its sandbox; qv_Lua_GetGlobal reads the real ones
     * and answers its type number (0 nil, 1 boolean, 3 number, 6 string, 8 function). */
    Run("answer = 42", 0);
    printf("global answer has type %d, global print %d\n", (int)qv_Lua_GetGlobal(vm, "answer"),
           (int)qv_Lua_GetGlobal(vm, "print"));
    qv_Lua_Pop(vm, 2);

    printf("stack back to %d value, %d errors logged\n", (int)qv_Lua_GetTop(vm), errors);
    return errors == 2 && qv_Lua_GetTop(vm) == 1 ? 0 : 1;
}
