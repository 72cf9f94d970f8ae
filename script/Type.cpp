// Type records, their registration into script-visible tables, member lookup with
// inheritance, and the argument checks native code runs on script values.
#include "script/Type.h"

#include "script/Environment.h"
#include "script/ForeignThunk.h"
#include "script/VM.h"

#include <lualib.h>

#include "Luau/Common.h"
#include "ldebug.h"
#include "lapi.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "ludata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

// The loader's rewrite of field reads, field writes and method calls by constant names into
// their direct forms, which reach a registered tag's handlers by the name's atom.
LUAU_FASTFLAG(LuauUdataDirectAccess4)

namespace Quorvale {

namespace {

// Luau's own text for a write to a read-only table, raised as Luau raises it.
constexpr const char* kReadOnlyTable = "attempt to modify a readonly table";

// Member names live as long as the library: closures use them as debug names and keys,
// whatever happens to the strings of the descriptor they came from.
const char* InternMemberName(const char* name)
{
    static std::set<std::string, std::less<>> names;
    return names.emplace(name).first->c_str();
}

// Lifts the read-only flag of the table at index while it lives. Restoring it is only a
// flag write, so it also happens when an error unwinds through the scope.
class WritableInScope
{
public:
    WritableInScope(lua_State* state, int index)
        : L(state)
        , table(lua_absindex(state, index))
        , readOnly(lua_getreadonly(state, table))
    {
        lua_setreadonly(L, table, false);
    }
    ~WritableInScope() { lua_setreadonly(L, table, readOnly); }
    WritableInScope(const WritableInScope&) = delete;
    WritableInScope& operator=(const WritableInScope&) = delete;

private:
    lua_State* L;
    int table;
    int readOnly; // as it was, LUA_READONLYNEWINDEX included
};

// A registration that fails part way frees its record as the error unwinds; the registry
// references the record took would otherwise never be released.
class ReleaseRefsOnFailure
{
public:
    ReleaseRefsOnFailure(lua_State* state, Type& record)
        : L(state)
        , type(record)
    {
    }
    ~ReleaseRefsOnFailure()
    {
        if (dismissed)
            return;
        if (type.staticMetatableRef != 0)
            lua_unref(L, type.staticMetatableRef);
        if (type.metatableRef != 0)
            lua_unref(L, type.metatableRef);
    }
    ReleaseRefsOnFailure(const ReleaseRefsOnFailure&) = delete;
    ReleaseRefsOnFailure& operator=(const ReleaseRefsOnFailure&) = delete;
    void Dismiss() { dismissed = true; }

private:
    lua_State* L;
    Type& type;
    bool dismissed = false;
};

// A new table of a type, read-only to scripts from the start.
void NewTypeTable(lua_State* L)
{
    lua_newtable(L);
    lua_setreadonly(L, -1, true);
}

// The member table tableName of the table at index, created when it is not a table.
int PushMemberTable(lua_State* L, int owner, const char* tableName)
{
    if (lua_rawgetfield(L, owner, tableName) == LUA_TTABLE)
        return lua_gettop(L);
    lua_pop(L, 1);
    NewTypeTable(L);
    lua_pushvalue(L, -1);
    Lua::NativeRawSetField(L, owner, tableName);
    return lua_gettop(L);
}

// Pushes table[key] of the member table tableName in the metatable at mt; true when non-nil.
bool PushMember(lua_State* L, int mt, const char* tableName, int key)
{
    if (lua_rawgetfield(L, mt, tableName) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return false;
    }
    lua_pushvalue(L, key);
    if (lua_rawget(L, -2) == LUA_TNIL)
    {
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, -2);
    return true;
}

// The lookups that run on every member access read the metatables directly, with keys
// interned once: the same raw reads as PushMember without a string hashed or a value
// pushed. The result points into the table, so it is used before anything else runs.
const TValue* FindIn(LuaTable* members, const TValue* key)
{
    if (members == nullptr)
        return nullptr;
    // Member names are strings: their search, without luaH_get's dispatch on the key's type.
    const TValue* member = ttisstring(key) ? luaH_getstr(members, tsvalue(key)) : luaH_get(members, key);
    return ttisnil(member) ? nullptr : member;
}

LuaTable* MemberTable(LuaTable* mt, TString* tableKey)
{
    const TValue* members = luaH_getstr(mt, tableKey);
    return ttistable(members) ? hvalue(members) : nullptr;
}

// The same through a cache for a metatable the record owns.
LuaTable* MemberTable(LuaTable* mt, TString* tableKey, LuaTable*& cache)
{
    if (cache == nullptr)
        cache = MemberTable(mt, tableKey);
    return cache;
}

// The argument at index (from 1), read in its slot; nil when the call had fewer (a script
// can call a metamethod).
const TValue* Argument(lua_State* L, int index)
{
    const TValue* value = L->base + (index - 1);
    return value < L->top ? value : luaO_nilobject;
}

LuaTable* TableAt(lua_State* L, int index)
{
    return hvalue(luaA_toobject(L, index));
}

const char* KeyText(lua_State* L, int index)
{
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return text != nullptr ? text : luaL_typename(L, index);
}

// A value owned by its environment reads and writes its unknown keys there. Struct
// values never ask: their environment pointer may be stale.
Lua::Environment* OwningEnvironment(lua_State* L, Type* type)
{
    if (type->IsStruct())
        return nullptr;
    TypedUserData* value = Lua::ToTypedUserData(L, 1);
    if (value == nullptr || value->environment == nullptr || !value->environment->IsOwner(L, 1))
        return nullptr;
    return value->environment;
}

// ToTypedUserData, inlined where values are checked: every member access and every
// argument check of every value starts here, most of them at an argument's own slot.
inline TypedUserData* TypedUserDataAt(lua_State* L, int index)
{
    const TValue* value = index > 0 ? Argument(L, index) : luaA_toobject(L, index);
    if (value == nullptr || !ttisuserdata(value))
        return nullptr;
    Udata* userdata = uvalue(value);
    if (userdata->tag == UTAG_PROXY || userdata->len < int(kTypedUserDataHeaderSize))
        return nullptr;
    return reinterpret_cast<TypedUserData*>(userdata->data);
}

// Whether lua_call would push the frame of a C function called with one argument from the
// current frame without raising an error or growing the call list or the stack: only then
// does running the function in the current frame leave nothing to tell.
bool FrameWouldFit(lua_State* L)
{
    StkId top = L->top + 2; // the function and its argument
    bool stackFits = (char*)L->stack_last - (char*)top > LUA_MINSTACK * int(sizeof(TValue));
    return L->nCcalls + 1 < LUAI_MAXCCALLS && L->ci != L->end_ci && stackFits;
}

} // namespace

std::unique_ptr<Type> Type::Create(lua_State* L, const TypeDescriptor& descriptor)
{
    if (descriptor.name == nullptr)
        return nullptr;
    return std::make_unique<Type>(L, descriptor);
}

Type::Type(lua_State* L, const TypeDescriptor& descriptor)
    : flags(descriptor.flags)
    , code(descriptor.code != 0 ? descriptor.code : Lua::GetTypeCode(descriptor.name))
    , size(descriptor.size)
    , name(descriptor.name)
    , keys(&Lua::VM::FromState(L).Keys())
{
    SetBase(L, descriptor.baseCode);
    ReleaseRefsOnFailure guard(L, *this);

    lua_checkstack(L, 8);
    Lua::NativeGetGlobal(L, name.c_str());
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        Lua::NativeSetGlobal(L, name.c_str());
    }
    int table = lua_gettop(L);
    // A table already under the name becomes the type's, and as shared as the rest. Its
    // static methods become raw fields too, and a write to one of them still goes to
    // __newindex, as a write to any other name.
    lua_setreadonly(L, table, LUA_READONLYNEWINDEX);

    NewTypeTable(L);
    staticMetatableRef = Lua::Ref(L, -1);
    staticMetatable = TableAt(L, -1);
    {
        WritableInScope writable(L, table);
        lua_setmetatable(L, table);
    }
    lua_pushlightuserdata(L, this);
    Lua::NativeRawSetField(L, table, "__type");

    RegisterMembers(L, &descriptor);
    RefreshStaticFields(L, table);

    PushStaticMetatable(L);
    // The record rides along, so the lookup knows its own type table at a glance.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, StaticIndex, "StaticIndex", 1);
    Lua::NativeRawSetField(L, -2, "__index");
    lua_pushcfunction(L, StaticNewIndex, "StaticNewIndex");
    Lua::NativeRawSetField(L, -2, "__newindex");
    lua_pop(L, 2);
    guard.Dismiss();
}

void Type::SetBase(lua_State* L, TypeCode baseCode)
{
    if (baseCode == 0)
        return;
    Type* found = Lua::VM::FromState(L).FindType(baseCode);
    if (found == nullptr)
        Lua::RaiseInvalidTypeCode(L, baseCode);
    base = found;
    ++keys->generation;
}

void Type::Merge(lua_State* L, const TypeDescriptor& descriptor)
{
    // A descriptor without name, flags, size or base only adds members.
    bool membersOnly = descriptor.name == nullptr && descriptor.flags == 0 && descriptor.size == 0 &&
                       descriptor.baseCode == 0;
    if (!membersOnly)
    {
        SetBase(L, descriptor.baseCode);
        flags = descriptor.flags;
        size = descriptor.size;
        ++keys->generation;
    }
    lua_checkstack(L, 8);
    Lua::NativeGetGlobal(L, name.c_str());
    if (lua_istable(L, -1))
        RegisterMembers(L, &descriptor);
    lua_pop(L, 1);
    RefreshStaticFieldsOfFamily(L);
}

namespace {

// Records in wanted (name to method, or false) what the static lookup finds for each
// string key of the member table tableName in the metatable at mt, unless a level
// searched before already decided it. Only a method can be a raw field.
void CollectStaticMembers(lua_State* L, int mt, const char* tableName, int wanted, bool methods)
{
    if (lua_rawgetfield(L, mt, tableName) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return;
    }
    int members = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, members) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING)
        {
            lua_pushvalue(L, -2);
            if (lua_rawget(L, wanted) == LUA_TNIL)
            {
                lua_pushvalue(L, -3);
                if (methods)
                    lua_pushvalue(L, -3);
                else
                    lua_pushboolean(L, false);
                lua_rawset(L, wanted);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_settop(L, members - 1);
}

// A setter anywhere in the chain takes the writes of its name: that name stays off the
// type table, where a write would meet the table's read-only flag instead.
void ExcludeSetters(lua_State* L, int mt, int wanted)
{
    if (lua_rawgetfield(L, mt, "__setters") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return;
    }
    int setters = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, setters) != 0)
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, false);
        lua_rawset(L, wanted);
    }
    lua_settop(L, setters - 1);
}

} // namespace

// Static methods are raw fields of the type table as well, so that the common lookup finds
// them without calling __index; getters, setters, missing names and any other table given
// the static metatable still go through it. A name is a raw field only while the lookup
// would answer it with that same method.
void Type::RefreshStaticFields(lua_State* L, int table)
{
    table = lua_absindex(L, table);
    lua_checkstack(L, 8);
    lua_newtable(L);
    int wanted = lua_gettop(L);
    for (Type* level = this; level != nullptr; level = level->base)
    {
        level->PushStaticMetatable(L);
        CollectStaticMembers(L, wanted + 1, "__methods", wanted, true);
        CollectStaticMembers(L, wanted + 1, "__getters", wanted, false);
        ExcludeSetters(L, wanted + 1, wanted);
        lua_settop(L, wanted);
    }
    for (auto field = rawStaticFields.begin(); field != rawStaticFields.end();)
    {
        bool kept = lua_rawgetfield(L, wanted, field->c_str()) == LUA_TFUNCTION;
        lua_pop(L, 1);
        if (kept)
        {
            ++field;
            continue;
        }
        lua_pushnil(L);
        Lua::NativeRawSetField(L, table, field->c_str());
        field = rawStaticFields.erase(field);
    }
    lua_pushnil(L);
    while (lua_next(L, wanted) != 0)
    {
        std::string key = lua_tostring(L, -2);
        // A field the table held before it became the type's still shadows the method.
        bool writable = rawStaticFields.count(key) != 0 || lua_rawgetfield(L, table, key.c_str()) == LUA_TNIL;
        lua_settop(L, wanted + 2);
        if (writable && lua_isfunction(L, -1))
        {
            lua_pushvalue(L, -1);
            Lua::NativeRawSetField(L, table, key.c_str());
            rawStaticFields.insert(key);
        }
        lua_pop(L, 1);
    }
    lua_settop(L, wanted - 1);
}

void Type::RefreshStaticFieldsOfFamily(lua_State* L)
{
    lua_checkstack(L, 2);
    for (Type* type : Lua::VM::FromState(L).GetTypes())
    {
        Type* level = type;
        while (level != nullptr && level != this)
            level = level->base;
        if (level == nullptr)
            continue;
        Lua::NativeGetGlobal(L, type->name.c_str());
        if (lua_istable(L, -1))
        {
            lua_rawgetfield(L, -1, "__type");
            bool owned = lua_tolightuserdata(L, -1) == type;
            lua_pop(L, 1);
            if (owned)
                type->RefreshStaticFields(L, -1);
        }
        lua_pop(L, 1);
    }
}

void Type::PushStaticMetatable(lua_State* L) const
{
    lua_getref(L, staticMetatableRef);
}

void Type::PushMetatable(lua_State* L) const
{
    if (metatableRef != 0)
        lua_getref(L, metatableRef);
    else
        luaL_getmetatable(L, name.c_str());
}

void Type::RegisterMembers(lua_State* L, const TypeDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return;
    PushStaticMetatable(L);
    AddFunctions(L, "__methods", descriptor->staticMethods, "StaticMethod");
    AddFunctions(L, "__getters", descriptor->staticGetters, "");
    AddFunctions(L, "__setters", descriptor->staticSetters, "");
    lua_pop(L, 1);

    luaL_getmetatable(L, name.c_str());
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        luaL_newmetatable(L, name.c_str());
        lua_setreadonly(L, -1, true);
        if (IsStruct())
        {
            lua_pushcfunction(L, StructIndex, "StructIndex");
            Lua::NativeRawSetField(L, -2, "__index");
            lua_pushcfunction(L, StructNewIndex, "StructNewIndex");
            Lua::NativeRawSetField(L, -2, "__newindex");
        }
        else
        {
            lua_pushcfunction(L, UserDataIndex, "UserDataIndex");
            Lua::NativeRawSetField(L, -2, "__index");
            lua_pushcfunction(L, UserDataNewIndex, "UserDataNewIndex");
            Lua::NativeRawSetField(L, -2, "__newindex");
        }
        lua_pushstring(L, name.c_str());
        Lua::NativeRawSetField(L, -2, "__type");
        metatableRef = Lua::Ref(L, -1);
        instanceMetatable = TableAt(L, -1);
    }
    GiveAtoms(L, descriptor->methods);
    GiveAtoms(L, descriptor->getters);
    AddFunctions(L, "__methods", descriptor->methods, "InstanceMethod");
    AddFunctions(L, "__getters", descriptor->getters, "");
    AddFunctions(L, "__setters", descriptor->setters, "");
    AddFunctions(L, nullptr, descriptor->metaMethods, "Meta");
    lua_pop(L, 1);
}

void Type::AddFunctions(lua_State* L, const char* tableName, const TypeMember* list, const char* kind)
{
    int owner = lua_gettop(L);
    int target = tableName != nullptr ? PushMemberTable(L, owner, tableName) : owner;
    bool thunked = IsForeign() && *kind != '\0';

    for (const TypeMember* member = list; member != nullptr && member->name != nullptr; ++member)
    {
        const char* memberName = InternMemberName(member->name);
        if (!thunked)
        {
            // A host getter or setter is called directly, but a script can reach it
            // through the metatable: its entry unwinds that call with its own error.
            if (IsForeign())
                Lua::PushForeignEntry(L, member->function, memberName);
            else
                lua_pushcfunction(L, member->function, memberName);
            Lua::NativeRawSetField(L, target, memberName);
            continue;
        }

        // Host functions cannot raise through their own frames: a thunk calls them and
        // then unwinds the script when they reported an error.
        std::string key = name + "__" + kind + "__" + memberName;
        Lua::VM::FromState(L).PushForeignTable(L);
        Lua::PushForeignEntry(L, member->function, memberName);
        Lua::NativeRawSetField(L, -2, key.c_str());
        Lua::PushForeignThunk(L, -1, key, memberName);
        Lua::NativeRawSetField(L, target, memberName);
        lua_pop(L, 1);
    }
    lua_settop(L, owner);
}

void Type::OverrideMethods(lua_State* L, const TypeMember* list)
{
    lua_checkstack(L, 8);
    PushMetatable(L);
    int mt = lua_gettop(L);
    GiveAtoms(L, list);
    int overridden = PushMemberTable(L, mt, "__overridden");
    int methods = PushMemberTable(L, mt, "__methods");
    for (const TypeMember* member = list; member != nullptr && member->name != nullptr; ++member)
    {
        const char* memberName = InternMemberName(member->name);
        lua_rawgetfield(L, methods, memberName);
        Lua::NativeRawSetField(L, overridden, memberName);
        lua_pushcfunction(L, member->function, memberName);
        Lua::NativeRawSetField(L, methods, memberName);
    }
    lua_settop(L, mt - 1);
}

int32_t Type::PushOverridden(lua_State* L, const char* memberName)
{
    PushMetatable(L);
    if (lua_rawgetfield(L, -1, "__overridden") != LUA_TTABLE)
    {
        lua_pop(L, 2);
        return 0;
    }
    lua_rawgetfield(L, -1, memberName);
    lua_replace(L, -3);
    lua_pop(L, 1);
    return 1;
}

int32_t Type::PushStaticMethod(lua_State* L, const char* memberName)
{
    PushStaticMetatable(L);
    if (lua_rawgetfield(L, -1, "__methods") != LUA_TTABLE)
    {
        lua_pop(L, 2);
        return 0;
    }
    lua_rawgetfield(L, -1, memberName);
    lua_replace(L, -3);
    lua_pop(L, 1);
    return 1;
}

TypedUserData* Type::NewUserData(lua_State* L)
{
    Lua::Environment& environment = Lua::Environment::Current(L);
    size_t bytes = kTypedUserDataHeaderSize + size;
    auto* value = static_cast<TypedUserData*>(lua_newuserdatatagged(L, bytes, UserDataTag()));
    std::memset(static_cast<void*>(value), 0, bytes);
    value->typeCode = code;
    value->environment = &environment;
    value->type = this;
    if (instanceMetatable != nullptr)
    {
        // What lua_setmetatable does with the table metatableRef holds, without the registry
        // read: no collector step has run since the allocation, so the new value is not
        // black and needs no barrier.
        uvalue(L->top - 1)->metatable = instanceMetatable;
        return value;
    }
    PushMetatable(L);
    lua_setmetatable(L, -2);
    return value;
}

int Type::UserDataTag()
{
    if (tagGeneration == keys->generation)
        return tag;
    // Direct method calls run C functions in their frames: a chain with a host's methods,
    // which are Luau functions, keeps the regular calls.
    tagGeneration = keys->generation;
    tag = IsStruct() && instanceMetatable != nullptr ? Lua::kStructUserDataTag : 0;
    for (const Type* level = this; level != nullptr && tag != 0; level = level->base)
        if (level->IsForeign())
            tag = 0;
    return tag;
}

void Type::SetPlainGetters(std::span<const lua_CFunction> getters)
{
    plainGetters.assign(getters.begin(), getters.end());
    ++keys->generation;
}

bool Type::IsPlainGetter(lua_CFunction function) const
{
    return std::find(plainGetters.begin(), plainGetters.end(), function) != plainGetters.end();
}

bool Type::IsA(const Type* type, const TypeName& typeName)
{
    for (; type != nullptr; type = type->base)
        if (type->code == typeName.code)
            return true;
    return false;
}

bool Type::IsSubtypeOf(const Type* type, const Type* other)
{
    for (; type != nullptr; type = type->base)
        if (type == other)
            return true;
    return false;
}

LuaTable* Type::InstanceMetatable(lua_State* L) const
{
    if (instanceMetatable != nullptr)
        return instanceMetatable;
    // The registry keeps the table alive while the lookup reads it.
    luaL_getmetatable(L, name.c_str());
    LuaTable* found = lua_istable(L, -1) ? TableAt(L, -1) : nullptr;
    lua_pop(L, 1);
    return found;
}

void Type::CallGetter(lua_State* L, Type* level, const TypedUserData* self, Closure* getter, bool plain)
{
    // self is anything when a script calls __index itself.
    if (plain && self != nullptr && self->typeCode == level->code && FrameWouldFit(L))
    {
        // As lua_call would, less the frame: the getter, then the collector's check that
        // follows every call, then the host's pending error.
        getter->c.f(L);
        luaC_checkGC(L);
        Lua::ThrowIfError(L);
        return;
    }
    TValue function;
    setclvalue(L, &function, getter);
    luaA_pushobject(L, &function);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    Lua::ThrowIfError(L);
}

namespace {

// What the lookup gives for a name no level has: the owning environment's field, or nil.
int IndexMissing(Type* type, lua_State* L)
{
    if (Lua::Environment* environment = OwningEnvironment(L, type))
    {
        environment->PushTable(L);
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

} // namespace

Type::FoundMember Type::FindUncached(lua_State* L, TString* name)
{
    TValue key;
    setsvalue(L, &key, name);
    for (Type* level = this; level != nullptr; level = level->base)
    {
        // A metatable the record did not make can change without the binding: not kept.
        LuaTable* mt = level->instanceMetatable;
        if (mt == nullptr)
            return {};
        if (const TValue* method = FindIn(MemberTable(mt, keys->methods, level->instanceMethods), &key))
        {
            if (!ttisfunction(method))
                return {};
            return {.found = Found::Method, .level = level, .function = clvalue(method)};
        }
        if (const TValue* getter = FindIn(MemberTable(mt, keys->getters, level->instanceGetters), &key))
        {
            if (!ttisfunction(getter))
                return {};
            Closure* function = clvalue(getter);
            bool plain = function->isC && level->IsPlainGetter(function->c.f);
            return {.found = Found::Getter, .plain = plain, .level = level, .function = function};
        }
        if (!ttisnil(luaH_getstr(mt, keys->defaultHandler)))
            return {};
    }
    return {.found = Found::Nothing};
}

const Type::FoundMember& Type::FindAgain(lua_State* L, TString* name)
{
    size_t atom = size_t(name->atom);
    if (atom >= foundMembers.size())
        foundMembers.resize(size_t(keys->atoms));
    FoundMember& member = foundMembers[atom];
    member = FindUncached(L, name);
    member.generation = keys->generation;
    return member;
}

inline const Type::FoundMember& Type::Find(lua_State* L, TString* name)
{
    size_t atom = size_t(name->atom);
    if (atom < foundMembers.size() && foundMembers[atom].generation == keys->generation) [[likely]]
        return foundMembers[atom];
    return FindAgain(L, name);
}

bool Type::CheckServesDirectly(lua_State* L)
{
    // A host may give the type's values an __index or __namecall of its own.
    directGeneration = keys->generation;
    direct = false;
    if (instanceMetatable == nullptr || !IsStruct())
        return direct;
    const TValue* index = luaH_getstr(instanceMetatable, L->global->tmname[TM_INDEX]);
    const TValue* namecall = luaH_getstr(instanceMetatable, L->global->tmname[TM_NAMECALL]);
    direct = ttisfunction(index) && clvalue(index)->isC && clvalue(index)->c.f == StructIndex && ttisnil(namecall);
    return direct;
}

inline bool Type::ServesDirectly(lua_State* L)
{
    return directGeneration == keys->generation ? direct : CheckServesDirectly(L);
}

int Type::IndexFound(const FoundMember& member, Type* type, lua_State* L)
{
    switch (member.found)
    {
    case Found::Method:
    {
        TValue method;
        setclvalue(L, &method, member.function);
        luaA_pushobject(L, &method);
        return 1;
    }
    case Found::Getter:
        CallGetter(L, member.level, TypedUserDataAt(L, 1), member.function, member.plain);
        return 1;
    case Found::Nothing:
    case Found::Unknown:
        break;
    }
    return IndexMissing(type, L);
}

int Type::Index(Type* type, lua_State* L)
{
    // A metamethod is entered with LUA_MINSTACK free slots and pushes at most three, so the
    // stack does not move while key points into it.
    const Lua::BindingKeys& keys = *type->keys;
    const TValue* key = Argument(L, 2);
    if (ttisstring(key) && tsvalue(key)->atom >= 0)
    {
        // A copy: a getter it runs may look another name up.
        FoundMember member = type->Find(L, tsvalue(key));
        if (member.found != Found::Unknown)
            return IndexFound(member, type, L);
    }
    for (Type* level = type; level != nullptr; level = level->base)
    {
        LuaTable* mt = level->InstanceMetatable(L);
        if (mt == nullptr)
            continue;
        bool owned = mt == level->instanceMetatable;
        LuaTable* methods = owned ? MemberTable(mt, keys.methods, level->instanceMethods) : MemberTable(mt, keys.methods);
        if (const TValue* method = FindIn(methods, key))
        {
            luaA_pushobject(L, method);
            return 1;
        }
        LuaTable* getters = owned ? MemberTable(mt, keys.getters, level->instanceGetters) : MemberTable(mt, keys.getters);
        if (const TValue* getter = FindIn(getters, key))
        {
            if (ttisfunction(getter))
            {
                Closure* function = clvalue(getter);
                CallGetter(L, level, TypedUserDataAt(L, 1), function, function->isC && level->IsPlainGetter(function->c.f));
                return 1;
            }
            luaA_pushobject(L, getter);
            lua_pushvalue(L, 1);
            lua_call(L, 1, 1);
            Lua::ThrowIfError(L);
            return 1;
        }
        const TValue* fallback = luaH_getstr(mt, keys.defaultHandler);
        if (!ttisnil(fallback))
        {
            luaA_pushobject(L, fallback);
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_call(L, 2, 1);
            Lua::ThrowIfError(L);
            return 1;
        }
    }
    return IndexMissing(type, L);
}

int Type::NewIndex(Type* type, lua_State* L)
{
    lua_checkstack(L, 6);
    const Lua::BindingKeys& keys = *type->keys;
    const TValue* key = Argument(L, 2);
    for (Type* level = type; level != nullptr; level = level->base)
    {
        LuaTable* mt = level->InstanceMetatable(L);
        if (mt == nullptr)
            continue;
        bool owned = mt == level->instanceMetatable;
        LuaTable* setters = owned ? MemberTable(mt, keys.setters, level->instanceSetters) : MemberTable(mt, keys.setters);
        if (const TValue* setter = FindIn(setters, key))
        {
            luaA_pushobject(L, setter);
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 3);
            lua_call(L, 2, 0);
            Lua::ThrowIfError(L);
            return 0;
        }
    }

    if (Lua::Environment* environment = OwningEnvironment(L, type))
    {
        environment->PushTable(L);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_settable(L, -3);
        return 0;
    }
    luaL_error(L, Lua::kInvalidIndex, KeyText(L, 2));
}

namespace {

// Pops the frame a direct method call runs in, so that an error raised next reads as the
// VM raises it from the calling frame: its position, and no frame of ours in a trace.
void LeaveNamecallFrame(lua_State* L)
{
    L->ci--;
    L->base = L->ci->base;
    // The caller's saved position is past the call; the VM raises a method's errors from
    // the lookup before it.
    if (isLua(L->ci))
        L->ci->savedpc--;
}

} // namespace

void Type::PushMethod(lua_State* L, TString* name)
{
    // What the VM's regular lookup gives for obj:name, from the frame the call runs in.
    lua_checkstack(L, 2);
    TValue key;
    setsvalue(L, &key, name);
    luaA_pushobject(L, &key);
    lua_gettable(L, 1);
    if (lua_isnil(L, -1))
    {
        StkId receiver = L->base;
        LeaveNamecallFrame(L);
        luaG_methoderror(L, receiver, name);
    }
}

void Type::DirectIndex(lua_State* L, void* data, int, uint16_t*, int)
{
    // The VM finds this handler by the value's tag alone; a value whose metatable reads
    // another way is read that way.
    auto* self = static_cast<TypedUserData*>(data);
    Type* type = self->type;
    if (uvalue(L->base)->metatable == type->instanceMetatable && type->ServesDirectly(L)) [[likely]]
    {
        // The key is the name the loader gave its atom.
        const FoundMember& member = type->Find(L, tsvalue(L->base + 1));
        if (member.found == Found::Getter && member.plain && self->typeCode == member.level->code && FrameWouldFit(L))
            [[likely]]
        {
            member.function->c.f(L);
            luaC_checkGC(L);
            Lua::ThrowIfError(L);
            return;
        }
        if (member.found != Found::Unknown)
            IndexFound(FoundMember(member), type, L);
        else
            Index(type, L);
        return;
    }
    // A C __index runs in this frame, which stands where the regular read puts the
    // metamethod's own, so that its errors read the same (the reading line's position first).
    const TValue* index = fasttm(L, uvalue(L->base)->metatable, TM_INDEX);
    if (index != nullptr && ttisfunction(index) && clvalue(index)->isC)
    {
        Closure* function = clvalue(index);
        setclvalue(L, L->ci->func, function);
        int results = function->c.f(L);
        // The VM takes the value on top as the read's: the first result, or nil.
        if (results == 0)
            lua_pushnil(L);
        else
            L->top -= results - 1;
        return;
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, 1);
}

int Type::DirectNamecall(lua_State* L, void* data, int atom, uint16_t*, int)
{
    Type* type = static_cast<TypedUserData*>(data)->type;
    TString* name = L->namecall;
    // A host's own __index or __namecall, or a value whose metatable is not its type's:
    // the site becomes a regular one before anything runs, so that what the metamethods
    // raise reads as it does there.
    if (atom < 0 || uvalue(L->base)->metatable != type->instanceMetatable || !type->ServesDirectly(L)) [[unlikely]]
        return LUA_NAMECALLREGULAR;
    const FoundMember& member = type->Find(L, name);
    if (member.found == Found::Method && member.function->isC) [[likely]]
    {
        // The method runs in this frame, as it would in its own: the frame is its call.
        setclvalue(L, L->ci->func, member.function);
        return member.function->c.f(L);
    }
    if (member.found == Found::Nothing)
    {
        StkId receiver = L->base;
        LeaveNamecallFrame(L);
        luaG_methoderror(L, receiver, name);
    }
    PushMethod(L, name);
    setobj2s(L, L->ci->func, L->top - 1);
    L->top--;
    if (ttisfunction(L->ci->func) && clvalue(L->ci->func)->isC)
        return clvalue(L->ci->func)->c.f(L);
    // Anything else (a Luau function, a value with __call, one that cannot be called) the
    // VM calls from the calling frame, as the regular call does: a Luau member nests no C
    // call, however deep it recurses.
    return LUA_NAMECALLCALL;
}

int Type::NamecallMetamethod(lua_State* L)
{
    // The direct method calls name this function as their frames' but never call it;
    // should anything call it, it calls the method its caller named.
    TString* name = L->namecall;
    if (name == nullptr || lua_gettop(L) < 1)
        luaL_error(L, "%s", Lua::kNotMethodCall);
    int arguments = lua_gettop(L);
    const TValue* self = luaA_toobject(L, 1);
    LuaTable* mt = ttisuserdata(self) ? uvalue(self)->metatable : nullptr;
    if (const TValue* namecall = fasttm(L, mt, TM_NAMECALL))
    {
        lua_checkstack(L, 1);
        luaA_pushobject(L, namecall);
        L->namecall = name;
    }
    else
    {
        PushMethod(L, name);
    }
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    return lua_gettop(L);
}

void Type::EnableDirectAccess(lua_State* L)
{
    // The loader reads the flag as each chunk loads; every VM of the process wants it.
    static const bool enabled = (FFlag::LuauUdataDirectAccess4.value = true);
    (void)enabled;
    lua_checkstack(L, 3);
    // The functions the VM runs as the frames of direct reads and calls. Struct values
    // keep their types' own metatables; this one only names the functions, and the
    // registry keeps it (the VM's list of tag metatables does not).
    lua_newtable(L);
    lua_pushcfunction(L, StructIndex, "StructIndex");
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, NamecallMetamethod, "__namecall");
    lua_setfield(L, -2, "__namecall");
    lua_setreadonly(L, -1, true);
    lua_pushvalue(L, -1);
    lua_ref(L, -1);
    lua_pop(L, 1);
    lua_setuserdatametatable(L, Lua::kStructUserDataTag);
    lua_registeruserdatadirectaccess(L, Lua::kStructUserDataTag, DirectIndex, nullptr, DirectNamecall);
}

void Type::GiveAtoms(lua_State* L, const TypeMember* list)
{
    // A name's string is kept for good, so its atom is never asked of Luau again: one
    // computed before the name was a member's stays -1 until it is given here.
    for (const TypeMember* member = list; member != nullptr && member->name != nullptr; ++member)
    {
        TString* name = luaS_new(L, member->name);
        if (name->atom >= 0 || keys->atoms == INT16_MAX)
            continue;
        name->atom = keys->atoms++;
        luaS_fix(name);
    }
}

int Type::StructIndex(lua_State* L)
{
    TypedUserData* value = Lua::CheckUserData(L, 1);
    if (!value->type->IsStruct())
        luaL_error(L, "%s", Lua::kExpectedStruct);
    return Index(value->type, L);
}

int Type::StructNewIndex(lua_State* L)
{
    return NewIndex(Lua::CheckUserDataType(L, 1), L);
}

int Type::UserDataIndex(lua_State* L)
{
    return Index(Lua::CheckUserData(L, 1)->type, L);
}

int Type::UserDataNewIndex(lua_State* L)
{
    return NewIndex(Lua::CheckUserData(L, 1)->type, L);
}

Type* Type::StaticRecord(lua_State* L)
{
    // The type table this metatable was made for is known by its record; any other table
    // (a script can hand the metatable on) takes the full check.
    auto* own = static_cast<Type*>(pvalue(&clvalue(L->ci->func)->c.upvals[0]));
    const TValue* table = Argument(L, 1);
    if (ttistable(table))
    {
        const TValue* record = luaH_getstr(hvalue(table), own->keys->typeRecord);
        if (ttislightuserdata(record) && pvalue(record) == own)
            return own;
    }
    return Lua::CheckTypeTable(L, 1);
}

int Type::StaticIndex(lua_State* L)
{
    Type* type = StaticRecord(L);
    // Entered with LUA_MINSTACK free slots, as Index.
    const Lua::BindingKeys& keys = *type->keys;
    const TValue* key = Argument(L, 2);
    for (Type* level = type; level != nullptr; level = level->base)
    {
        LuaTable* mt = level->staticMetatable;
        if (const TValue* method = FindIn(MemberTable(mt, keys.methods, level->staticMethods), key))
        {
            luaA_pushobject(L, method);
            return 1;
        }
        if (const TValue* getter = FindIn(MemberTable(mt, keys.getters, level->staticGetters), key))
        {
            luaA_pushobject(L, getter);
            lua_call(L, 0, 1);
            Lua::ThrowIfError(L);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int Type::StaticNewIndex(lua_State* L)
{
    Type* type = Lua::CheckTypeTable(L, 1);
    lua_checkstack(L, 6);
    // Every write to the type table comes here, to its present fields too: the ones it held
    // before the raw static methods (__type among them) stay as read-only as ever.
    if (!lua_isnil(L, 2))
    {
        lua_pushvalue(L, 2);
        bool present = lua_rawget(L, 1) != LUA_TNIL;
        lua_pop(L, 1);
        if (present && !(lua_type(L, 2) == LUA_TSTRING && type->rawStaticFields.contains(lua_tostring(L, 2))))
            luaL_error(L, "%s", kReadOnlyTable);
    }
    for (Type* level = type; level != nullptr; level = level->base)
    {
        level->PushStaticMetatable(L);
        int mt = lua_gettop(L);
        if (PushMember(L, mt, "__setters", 2))
        {
            lua_pushvalue(L, 3);
            lua_call(L, 1, 0);
            Lua::ThrowIfError(L);
            return 0;
        }
        lua_settop(L, mt - 1);
    }
    luaL_error(L, Lua::kInvalidIndex, KeyText(L, 2));
}

namespace Lua {

void NativeRawSetField(lua_State* L, int32_t index, const char* key)
{
    int table = lua_absindex(L, index);
    if (lua_getreadonly(L, table))
    {
        // Every table the binding keeps members in is read-only: what a type found for a
        // name may have changed.
        if (VM* vm = VM::TryFromState(L))
            ++vm->Keys().generation;
        // A sandbox's import may hold what the field held.
        lua_checkstack(L, 1);
        bool changes = lua_rawgetfield(L, table, key) != LUA_TNIL && !lua_rawequal(L, -1, -2);
        lua_pop(L, 1);
        if (changes)
            if (VM* vm = VM::TryFromState(L))
                vm->LeaveSafeImports(L);
    }
    WritableInScope writable(L, table);
    lua_rawsetfield(L, table, key);
}

// The real globals, not L's own: a script may have made its thread's globals another table.
void NativeSetGlobal(lua_State* L, const char* key)
{
    lua_checkstack(L, 1);
    VM::FromState(L).PushGlobals(L);
    lua_insert(L, -2);
    NativeRawSetField(L, -2, key);
    lua_pop(L, 1);
}

int NativeGetGlobal(lua_State* L, const char* key)
{
    lua_checkstack(L, 1);
    VM::FromState(L).PushGlobals(L);
    int type = lua_rawgetfield(L, -1, key);
    lua_remove(L, -2);
    return type;
}

void RaiseInvalidTypeCode(lua_State* L, TypeCode code)
{
    // Only the low 32 bits are shown, on every platform.
    luaL_error(L, kInvalidTypeCode, static_cast<unsigned long>(static_cast<uint32_t>(code)));
}

TypedUserData* NewUserData(lua_State* L, const TypeName& typeName)
{
    return CheckTypeCode(L, typeName.code)->NewUserData(L);
}

TypedUserData* NewStruct(lua_State* L, TypeCode code)
{
    Type* type = CheckTypeCode(L, code);
    // Values of other types are the game's object handles, whose environment pointer is
    // cleared when their object detaches; a bare header made here would keep one that
    // nothing ever clears.
    if (!type->IsStruct())
        luaL_error(L, "%s", kExpectedStruct);
    return type->NewUserData(L);
}

static_assert(kDestructorUserDataTag == UTAG_IDTOR);

TypedUserData* ToTypedUserData(lua_State* L, int32_t index)
{
    return TypedUserDataAt(L, index);
}

TypedUserData* CheckUserData(lua_State* L, int32_t index)
{
    TypedUserData* value = TypedUserDataAt(L, index);
    if (value == nullptr)
        luaL_error(L, kExpectedUserData, luaL_typename(L, index));
    return value;
}

TypedUserData* OptUserData(lua_State* L, int32_t index)
{
    return ToTypedUserData(L, index);
}

Type* CheckUserDataType(lua_State* L, int32_t index)
{
    return CheckTypeCode(L, CheckUserData(L, index)->typeCode);
}

Type* FindType(lua_State* L, TypeCode code)
{
    return VM::FromState(L).FindType(code);
}

Type* CheckTypeCode(lua_State* L, TypeCode code)
{
    Type* type = FindType(L, code);
    if (type == nullptr)
        RaiseInvalidTypeCode(L, code);
    return type;
}

TypedUserData* TryGetStruct(lua_State* L, int32_t index, TypeCode code)
{
    TypedUserData* value = TypedUserDataAt(L, index);
    return value != nullptr && value->typeCode == code ? value : nullptr;
}

namespace {

// Kept out of CheckStruct, so the check every argument of the math types takes stays small.
[[noreturn, gnu::noinline]] void RaiseNotStruct(lua_State* L, int32_t index, TypeCode code)
{
    Type* expected = CheckTypeCode(L, code);
    TypedUserData* value = ToTypedUserData(L, index);
    if (value == nullptr)
        luaL_error(L, kExpectedGotNil, expected->name.c_str());
    Type* actual = CheckTypeCode(L, value->typeCode);
    luaL_error(L, kExpectedGot, expected->name.c_str(), actual->name.c_str());
}

} // namespace

void CheckStruct(lua_State* L, int32_t index, TypeCode code, TypedUserData** out)
{
    TypedUserData* found = TypedUserDataAt(L, index);
    if (found == nullptr || found->typeCode != code)
        RaiseNotStruct(L, index, code);
    *out = found;
}

Type* ToTypeTable(lua_State* L, int32_t index)
{
    if (!lua_istable(L, index))
        return nullptr;
    lua_rawgetfield(L, index, "__type");
    void* record = lua_tolightuserdata(L, -1);
    lua_pop(L, 1);
    // Scripts can copy __type into tables of their own, so the pointer is only trusted
    // once it is known to be one of this VM's records.
    if (record == nullptr || !VM::FromState(L).OwnsType(record))
        return nullptr;
    return static_cast<Type*>(record);
}

Type* CheckTypeTable(lua_State* L, int32_t index)
{
    Type* type = ToTypeTable(L, index);
    if (type == nullptr)
        luaL_error(L, "%s", kInvalidTypeTable);
    return type;
}

TypeCode CheckTypeTableCode(lua_State* L, int32_t index, int32_t argument)
{
    Type* type = ToTypeTable(L, index);
    if (type == nullptr)
        luaL_argerror(L, argument, kExpectedType);
    return type->code;
}

TypeCode GetValueTypeCode(lua_State* L, int32_t index)
{
    switch (lua_type(L, index))
    {
    case LUA_TNUMBER:
        return kDoubleCode;
    case LUA_TSTRING:
        return kStringCode;
    case LUA_TBOOLEAN:
        return kBooleanCode;
    case LUA_TUSERDATA:
    {
        TypedUserData* value = ToTypedUserData(L, index);
        return value != nullptr ? value->type->code : 0;
    }
    case LUA_TTABLE:
        break;
    default:
        return 0;
    }

    index = lua_absindex(L, index);
    lua_checkstack(L, 3);
    if (ToTypeTable(L, index) != nullptr)
        return kTypeCode;

    lua_pushnil(L);
    if (lua_next(L, index) == 0)
        return 0;
    TypeCode code = 0;
    switch (lua_type(L, -1))
    {
    case LUA_TNUMBER:
        code = kDoubleListCode;
        break;
    case LUA_TSTRING:
        code = lua_isnumber(L, -1) ? kDoubleListCode : kStringListCode;
        break;
    case LUA_TBOOLEAN:
        code = kBooleanListCode;
        break;
    default:
        break;
    }
    lua_pop(L, 2);
    return code;
}

} // namespace Lua
} // namespace Quorvale
