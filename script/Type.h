// Type binding: how every script-visible type, native or host-declared, is described
// (TypeDescriptor), recorded (Type) and shown to scripts: a global table with the static
// members and an instance metatable, registered under the type's name, that serves the
// type's userdata values. Every such value starts with a TypedUserData header.
#pragma once

#include "quorvale/script.h"
#include "script/Fnv1aHasher.h"

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

struct Closure;
struct LuaTable;
struct TString;

namespace Quorvale {

namespace Lua {
class Environment;
class VM;
struct BindingKeys;
} // namespace Lua

// The records the host builds and reads are the C interface's own; these are their names
// inside the library.
using TypeMember = QvTypeMember;
using TypeDescriptor = QvTypeDescriptor;
using TypedUserData = QvTypedUserData;

enum TypeFlags : uint16_t
{
    TypeFlagStruct = QvTypeFlagStruct,
    TypeFlagForeign = QvTypeFlagForeign,
};

// The layout the host was built against (natural alignment, 64-bit pointers).
static_assert(sizeof(TypeMember) == 16);
static_assert(sizeof(TypeDescriptor) == 88);
static_assert(offsetof(TypeDescriptor, flags) == 24 && offsetof(TypeDescriptor, size) == 26);
static_assert(offsetof(TypeDescriptor, staticMethods) == 32 && offsetof(TypeDescriptor, metaMethods) == 80);

// The element after descriptor in a host's list; null at the end of the list.
inline const TypeDescriptor* NextDescriptor(const TypeDescriptor* descriptor)
{
    return descriptor[1].name != nullptr ? descriptor + 1 : nullptr;
}

inline constexpr size_t kTypedUserDataHeaderSize = 24;

static_assert(sizeof(TypedUserData) == kTypedUserDataHeaderSize);
static_assert(offsetof(TypedUserData, environment) == 8 && offsetof(TypedUserData, type) == 16);

// The payload of a value: the bytes right after its header.
inline void* Payload(TypedUserData* value)
{
    return reinterpret_cast<std::byte*>(value) + kTypedUserDataHeaderSize;
}

template <class T> T& As(TypedUserData* value)
{
    return *static_cast<T*>(Payload(value));
}

class Type
{
public:
    Type(lua_State* L, const TypeDescriptor& descriptor);
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;

    static std::unique_ptr<Type> Create(lua_State* L, const TypeDescriptor& descriptor);
    // Once per VM, before any chunk loads: field reads and method calls on Struct values
    // reach the binding by tag, with the name's atom, without the metamethod's call.
    static void EnableDirectAccess(lua_State* L);

    void Merge(lua_State* L, const TypeDescriptor& descriptor);
    // Keeps the host's versions of the listed instance methods under __overridden and
    // installs the native ones in their place.
    void OverrideMethods(lua_State* L, const TypeMember* list);
    int32_t PushOverridden(lua_State* L, const char* memberName);
    int32_t PushStaticMethod(lua_State* L, const char* memberName);
    void PushMetatable(lua_State* L) const;

    // A new zero-filled value of this type, left on the stack.
    TypedUserData* NewUserData(lua_State* L);

    // Getters that read only their first argument, cannot fail on a value carrying this
    // type's code and allocate nothing: a member lookup may run them in its own frame,
    // where no error, collector step or trace could tell the difference.
    void SetPlainGetters(std::span<const lua_CFunction> getters);

    bool IsStruct() const { return flags & TypeFlagStruct; }
    bool IsForeign() const { return flags & TypeFlagForeign; }

    static bool IsA(const Type* type, const TypeName& name);
    static bool IsSubtypeOf(const Type* type, const Type* other);

    uint16_t flags;
    TypeCode code;
    uint16_t size;
    std::string name;
    Type* base = nullptr;
    int32_t metatableRef = 0;
    int32_t staticMetatableRef = 0;

private:
    // The metatables behind staticMetatableRef and metatableRef, which the references keep
    // alive and in place: member lookups read them without the registry. Null while the
    // reference is 0 (an instance metatable this record did not create is looked up by name).
    LuaTable* staticMetatable = nullptr;
    LuaTable* instanceMetatable = nullptr;
    // Their member tables (__methods, __getters, the instances' __setters), kept once
    // found: a member table, once made, is never replaced (scripts cannot write the
    // metatables, and the binding only adds to it).
    LuaTable* staticMethods = nullptr;
    LuaTable* staticGetters = nullptr;
    LuaTable* instanceMethods = nullptr;
    LuaTable* instanceGetters = nullptr;
    LuaTable* instanceSetters = nullptr;
    Lua::BindingKeys* keys; // the owning VM's, which outlives its records
    std::vector<lua_CFunction> plainGetters;
    // The names this record wrote as raw fields of its type table, so that it can replace
    // or drop them later without touching fields the table had before it became the type's.
    std::set<std::string, std::less<>> rawStaticFields;

    // What the instance lookup finds for a member name, kept under the name's atom. The
    // function is the one its member table holds, which keeps it alive while the
    // generation stands (a change to any member table moves the generation on).
    enum class Found : uint8_t
    {
        Unknown,  // not looked up in this generation, or not to be kept: look up in full
        Method,   // a method, at any level
        Getter,   // a getter of level
        Nothing,  // no member and no default handler at any level
    };
    struct FoundMember
    {
        uint32_t generation = 0;
        Found found = Found::Unknown;
        bool plain = false; // a plain getter of level
        Type* level = nullptr;
        Closure* function = nullptr;
    };
    std::vector<FoundMember> foundMembers;
    // Whether the instance metatable is the binding's alone (its __index the lookup, no
    // __namecall), as of directGeneration.
    bool direct = false;
    uint32_t directGeneration = 0;
    // The tag of the values NewUserData makes, as of tagGeneration.
    int tag = 0;
    uint32_t tagGeneration = 0;

    LuaTable* InstanceMetatable(lua_State* L) const;
    void SetBase(lua_State* L, TypeCode baseCode);
    void RegisterMembers(lua_State* L, const TypeDescriptor* descriptor);
    void AddFunctions(lua_State* L, const char* tableName, const TypeMember* list, const char* kind);
    void PushStaticMetatable(lua_State* L) const;
    void RefreshStaticFields(lua_State* L, int table);
    void RefreshStaticFieldsOfFamily(lua_State* L);

    static int StructIndex(lua_State* L);
    static int StructNewIndex(lua_State* L);
    static int UserDataIndex(lua_State* L);
    static int UserDataNewIndex(lua_State* L);
    static int StaticIndex(lua_State* L);
    static int StaticNewIndex(lua_State* L);
    static int Index(Type* type, lua_State* L);
    static int IndexFound(const FoundMember& member, Type* type, lua_State* L);
    static void CallGetter(lua_State* L, Type* level, const TypedUserData* self, Closure* getter, bool plain);
    // What the lookup finds for a name with an atom; valid until the next Find.
    const FoundMember& Find(lua_State* L, TString* name);
    const FoundMember& FindAgain(lua_State* L, TString* name);
    bool ServesDirectly(lua_State* L);
    bool CheckServesDirectly(lua_State* L);
    FoundMember FindUncached(lua_State* L, TString* name);
    static void DirectIndex(lua_State* L, void* data, int atom, uint16_t* cachedSlot, int tag);
    static int DirectNamecall(lua_State* L, void* data, int atom, uint16_t* cachedSlot, int tag);
    // Pushes what the regular lookup gives for obj:name; raises the VM's error for nothing.
    static void PushMethod(lua_State* L, TString* name);
    static int NamecallMetamethod(lua_State* L);
    void GiveAtoms(lua_State* L, const TypeMember* list);
    int UserDataTag();
    bool IsPlainGetter(lua_CFunction function) const;
    static Type* StaticRecord(lua_State* L);
    static int NewIndex(Type* type, lua_State* L);
};

namespace Lua {

inline constexpr const char* kInvalidTypeCode = "invalid type code 0x%lx";
inline constexpr const char* kExpectedUserData = "expected 'UserData', got '%s'";
inline constexpr const char* kExpectedStruct = "expected 'Struct', got 'UserData'";
inline constexpr const char* kExpectedGotNil = "expected '%s', got nil";
inline constexpr const char* kExpectedGot = "expected '%s', got '%s'";
inline constexpr const char* kExpectedType = "expected 'Type'";
inline constexpr const char* kInvalidIndex = "invalid index '%s'";
inline constexpr const char* kInvalidTypeTable = "invalid type table";
inline constexpr const char* kNotMethodCall = "not a method call";

// The codes of the value kinds of call signatures.
inline constexpr TypeCode kBooleanCode = HashTypeName("Boolean");
inline constexpr TypeCode kBooleanListCode = HashTypeName("List<Boolean>");
inline constexpr TypeCode kDoubleCode = HashTypeName("Double");
inline constexpr TypeCode kDoubleListCode = HashTypeName("List<Double>");
inline constexpr TypeCode kStringCode = HashTypeName("String");
inline constexpr TypeCode kStringListCode = HashTypeName("List<String>");
inline constexpr TypeCode kTypeCode = HashTypeName("Type");

TypedUserData* NewUserData(lua_State* L, const TypeName& typeName);
// A new value of a registered Struct type; raises for any other code.
TypedUserData* NewStruct(lua_State* L, TypeCode code);

// The tag Luau gives a userdata made by lua_newuserdatadtor; Luau names it only in its
// internal headers, which the script host alone sees.
inline constexpr int kDestructorUserDataTag = LUA_UTAG_LIMIT;
// The tag of every Struct value the binding makes, by which the VM finds the binding's
// direct field reads and method calls.
inline constexpr int kStructUserDataTag = 1;

// A full userdata made by the type binding: long enough for the header, and not a proxy.
TypedUserData* ToTypedUserData(lua_State* L, int32_t index);
TypedUserData* CheckUserData(lua_State* L, int32_t index);
TypedUserData* OptUserData(lua_State* L, int32_t index);
Type* CheckUserDataType(lua_State* L, int32_t index);
Type* CheckTypeCode(lua_State* L, TypeCode code);
Type* FindType(lua_State* L, TypeCode code);
void CheckStruct(lua_State* L, int32_t index, TypeCode code, TypedUserData** out);
TypedUserData* TryGetStruct(lua_State* L, int32_t index, TypeCode code);
// The record behind a type table: null for anything that is not a table whose __type is
// one of this VM's records. CheckTypeTable raises "invalid type table" instead.
Type* ToTypeTable(lua_State* L, int32_t index);
Type* CheckTypeTable(lua_State* L, int32_t index);
// The code of the type table at index, else the argument error "expected 'Type'" naming
// argument: the number the caller was given, which for an absent one is above the top.
TypeCode CheckTypeTableCode(lua_State* L, int32_t index, int32_t argument);
// Sets table[key] to the value on top, raw, and pops it, also when the table is read-only:
// the tables every sandbox shares are read-only to scripts, not to the binding.
void NativeRawSetField(lua_State* L, int32_t index, const char* key);
// Sets the real global key to the value on top and pops it: the globals every sandbox
// reads through are read-only to scripts, not to the host and the binding.
void NativeSetGlobal(lua_State* L, const char* key);
// Pushes the real global key, read raw; returns its type.
int NativeGetGlobal(lua_State* L, const char* key);
TypeCode GetValueTypeCode(lua_State* L, int32_t index);
// Raises "invalid type code 0x%lx" with the low 32 bits of the code.
[[noreturn]] void RaiseInvalidTypeCode(lua_State* L, TypeCode code);

} // namespace Lua
} // namespace Quorvale
