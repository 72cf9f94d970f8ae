// The stand-in engine's declarations and its recording host functions.
#include "tools/engine/StandInEngine.h"

#include "tools/engine/CallbackGuard.h"
#include "tools/worldpack/PrintableText.h"

#include <cstdio>
#include <mutex>

namespace Quorvale::Tools {

namespace {

// Guards calls: Record, EngineCalls, TakeEngineCallLines and ClearEngineCalls each take it before
// touching the list.
std::mutex callsMutex;
// The calls of every VM in the order they were recorded; readers pick out one VM's calls by vmId.
std::vector<EngineCall> calls;

struct KnownType
{
    const char* name;
    QvTypeCode code;
};

// The value kinds and types a recorded argument is named by.
const std::vector<KnownType>& KnownTypes()
{
    // Built once, on the first call. The three list types all print as "table", so a script's
    // array is named by its kind, not by its element type.
    static const std::vector<KnownType> known = [] {
        std::vector<KnownType> list;
        for (const char* name : {"Component", "Transform", "GameObject", "Material", "Animator", "Shader", "Vector2",
                                 "Vector3", "Quaternion", "Color", "LuaBehaviour"})
            list.push_back({name, qv_Lua_GetTypeCode(name)});
        // An array of numbers, texts or booleans is named by its kind.
        for (const char* name : {"List<Double>", "List<String>", "List<Boolean>"})
            list.push_back({"table", qv_Lua_GetTypeCode(name)});
        return list;
    }();
    return known;
}

// The whole text of a string argument, zero bytes and all: a string's length is its own.
std::string_view StringArgument(lua_State* L, int32_t index)
{
    const char* text = qv_Lua_ToString(L, index);
    if (text == nullptr)
        return {};
    // The length comes from ObjLen, not from a terminator, so text after a zero byte is kept. A
    // length of zero or less gives an empty view.
    int32_t length = qv_Lua_ObjLen(L, index);
    return std::string_view(text, length > 0 ? size_t(length) : 0);
}

std::string ArgumentText(lua_State* L, int32_t index, QvTypeCode code)
{
    // Looked up once and compared by code, so a call costs no name lookups.
    static const QvTypeCode doubleCode = qv_Lua_GetTypeCode("Double");
    static const QvTypeCode stringCode = qv_Lua_GetTypeCode("String");
    static const QvTypeCode booleanCode = qv_Lua_GetTypeCode("Boolean");
    if (code == doubleCode)
    {
        char text[32];
        // %.14g prints 42 as "42", 0.5 as "0.5" and 1e20 as "1e+20".
        std::snprintf(text, sizeof(text), "%.14g", qv_Lua_ToNumber(L, index));
        return text;
    }
    // A name is cut as every echoed name is: a call's line stays a line.
    if (code == stringCode)
        return "\"" + Echoed(StringArgument(L, index)) + "\"";
    if (code == booleanCode)
        return qv_Lua_ToBoolean(L, index) ? "true" : "false";
    // The first match wins. An argument whose code is in no list falls through to the checks
    // below.
    for (const KnownType& type : KnownTypes())
        if (type.code == code)
            return type.name;
    // Code 0 with a false value prints "nil". Code 0 with any other value prints "table", and any
    // other unknown code prints "userdata".
    if (code == 0 && !qv_Lua_ToBoolean(L, index))
        return "nil";
    return code == 0 ? "table" : "userdata";
}

void Record(lua_State* L, const char* function)
{
    // The arguments are turned into text before the lock is taken, so the lock is held only for
    // the push.
    EngineCall call{qv_Lua_GetVmId(L), function, {}};
    int32_t count = qv_Lua_GetTop(L);
    // A negative top is treated as no arguments. codes[i] holds the type code of argument i + 1.
    std::vector<QvTypeCode> codes(size_t(count > 0 ? count : 0));
    if (count > 0)
        qv_Lua_GetCallParameters(L, codes.data(), count);
    for (int32_t index = 1; index <= count; ++index)
        call.arguments.push_back(ArgumentText(L, index, codes[size_t(index - 1)]));
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(std::move(call));
}

// Host functions are called from the library's frames: a call that cannot be recorded
// returns nothing, and the host learns of it from the guard.
template <const char* Function> int Recorded(lua_State* L)
{
    // Returns no values to the script, whether or not the recording succeeded.
    Guarded([&] { Record(L, Function); });
    return 0;
}

// The engine's name-to-id functions: recorded, and answered with the name's hash.
template <const char* Function> int NameToId(lua_State* L)
{
    // If the body fails, Guarded yields 0 and the script gets no value. Otherwise it gets one: the
    // hash of argument 1.
    return Guarded(0, [&] {
        Record(L, Function);
        qv_Lua_PushInteger(L, EngineNameId(StringArgument(L, 1)));
        return 1;
    });
}

// For example, it defines MaterialSetColor as "Material.SetColor". That named array is both the
// template argument and the recorded function name.
#define QV_ENGINE_FUNCTION(type, name) constexpr char type##name[] = #type "." #name;
QV_ENGINE_FUNCTION(Material, SetColor)
QV_ENGINE_FUNCTION(Material, SetFloat)
QV_ENGINE_FUNCTION(Material, SetInteger)
QV_ENGINE_FUNCTION(Material, SetTexture)
QV_ENGINE_FUNCTION(Material, SetTextureOffset)
QV_ENGINE_FUNCTION(Material, SetTextureScale)
QV_ENGINE_FUNCTION(Material, SetVector)
QV_ENGINE_FUNCTION(Animator, SetFloat)
QV_ENGINE_FUNCTION(Animator, SetBool)
QV_ENGINE_FUNCTION(Animator, SetInteger)
QV_ENGINE_FUNCTION(Animator, SetTrigger)
QV_ENGINE_FUNCTION(Animator, StringToHash)
QV_ENGINE_FUNCTION(Shader, PropertyToID)
#undef QV_ENGINE_FUNCTION

const QvTypeMember materialMethods[] = {
    {"SetColor", Recorded<MaterialSetColor>},
    {"SetFloat", Recorded<MaterialSetFloat>},
    {"SetInteger", Recorded<MaterialSetInteger>},
    {"SetTexture", Recorded<MaterialSetTexture>},
    {"SetTextureOffset", Recorded<MaterialSetTextureOffset>},
    {"SetTextureScale", Recorded<MaterialSetTextureScale>},
    {"SetVector", Recorded<MaterialSetVector>},
    {nullptr, nullptr},
};

// Closes with an all-null entry, just as the types array passed to qv_Lua_RegisterTypes closes
// with an empty descriptor.
const QvTypeMember animatorMethods[] = {
    {"SetFloat", Recorded<AnimatorSetFloat>},
    {"SetBool", Recorded<AnimatorSetBool>},
    {"SetInteger", Recorded<AnimatorSetInteger>},
    {"SetTrigger", Recorded<AnimatorSetTrigger>},
    {nullptr, nullptr},
};

const QvTypeMember animatorStatics[] = {
    {"StringToHash", NameToId<AnimatorStringToHash>},
    {nullptr, nullptr},
};

const QvTypeMember shaderStatics[] = {
    {"PropertyToID", NameToId<ShaderPropertyToID>},
    {nullptr, nullptr},
};

QvTypeDescriptor Declaration(const char* name, const char* base = nullptr)
{
    QvTypeDescriptor descriptor{};
    descriptor.name = name;
    // No base gives base code 0.
    descriptor.baseCode = base != nullptr ? qv_Lua_GetTypeCode(base) : 0;
    descriptor.flags = QvTypeFlagForeign;
    return descriptor;
}

} // namespace

std::string EngineCall::Text() const
{
    // For example, "Material.SetFloat" with {"Material", "42", "0.5"} gives
    // "Material.SetFloat(Material, 42, 0.5)", and no arguments give "Name()".
    std::string text = function + "(";
    for (size_t i = 0; i < arguments.size(); ++i)
        text += (i > 0 ? ", " : "") + arguments[i];
    return text + ")";
}

void DeclareEngineTypes(lua_State* L)
{
    // The engine's objects are the library's Objects to scripts: ownership, network ids
    // and the object checks apply to them.
    QvTypeDescriptor types[7] = {
        Declaration("Component", "Object"), Declaration("Transform", "Component"), Declaration("GameObject", "Object"),
        Declaration("Material", "Object"),  Declaration("Animator", "Object"),     Declaration("Shader", "Object"),
        QvTypeDescriptor{},
    };
    // These indices follow the order of the array above (3 Material, 4 Animator, 5 Shader).
    // Reordering the declarations means changing them too.
    types[3].methods = materialMethods;
    types[4].methods = animatorMethods;
    types[4].staticMethods = animatorStatics;
    types[5].staticMethods = shaderStatics;
    qv_Lua_RegisterTypes(L, types);
}

int32_t EngineNameId(std::string_view name)
{
    // This is the FNV-1a offset basis, and 16777619 is its prime. Unsigned overflow wraps modulo
    // 2^32. The cast can give a negative id: the empty name gives 2166136261, which becomes
    // -2128831035.
    uint32_t hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ uint8_t(c)) * 16777619u;
    return int32_t(hash);
}

std::vector<EngineCall> EngineCalls()
{
    std::lock_guard<std::mutex> lock(callsMutex);
    // Returns a copy made under the lock, so callers read it without holding it.
    return calls;
}

std::vector<std::string> EngineCallLines(lua_State* L)
{
    int32_t vmId = qv_Lua_GetVmId(L);
    std::vector<std::string> lines;
    // Works on a copy, so the recorded calls stay in place for later readers.
    for (const EngineCall& call : EngineCalls())
        if (call.vmId == vmId)
            lines.push_back(call.Text());
    return lines;
}

std::vector<std::string> TakeEngineCallLines(lua_State* L)
{
    int32_t vmId = qv_Lua_GetVmId(L);
    std::vector<std::string> lines;
    std::vector<EngineCall> others;
    // The whole split runs under one lock, so a call recorded meanwhile by another thread is
    // neither lost nor taken twice. Other VMs' calls keep their order.
    std::lock_guard<std::mutex> lock(callsMutex);
    for (EngineCall& call : calls)
    {
        if (call.vmId == vmId)
            lines.push_back(call.Text());
        else
            others.push_back(std::move(call));
    }
    calls = std::move(others);
    return lines;
}

void ClearEngineCalls()
{
    std::lock_guard<std::mutex> lock(callsMutex);
    // Forgets the calls of every VM, not just one.
    calls.clear();
}

} // namespace Quorvale::Tools
