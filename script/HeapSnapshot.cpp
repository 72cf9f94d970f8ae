// The heap snapshot: a full collection, then one walk over the Luau heap (the main thread,
// which lives outside the heap's pages, first) writing a HeapObject per object with the
// kind writer of its kind.
#include "script/HeapSnapshot.h"

#include "schema/Wire.h"
#include "script/Fnv1aHasher.h"
#include "script/Type.h"
#include "script/VM.h"

#include "schema/HeapSnapshot_generated.h"

#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Quorvale {
namespace {

enum class HeapObjectKind : uint8_t
{
    String = 0,
    Table = 1,
    Buffer = 2,
    Function = 3,
    UserData = 4,
    Thread = 5,
    Proto = 6,
    UpValue = 7,
};

// The sizes are estimates in the snapshot's own terms (a 64-bit layout), not what the
// allocator handed out; a debugger compares them across snapshots.
constexpr uint64_t kValueSize = 16;
constexpr uint64_t kTableSize = 48;
constexpr uint64_t kNodeSize = 32;
constexpr uint64_t kCFunctionSize = 56;
constexpr uint64_t kLuaFunctionSize = 40;
constexpr uint64_t kUserDataSize = 16;
constexpr uint64_t kUserDataAlignment = 16;
constexpr uint64_t kThreadSize = 128;
constexpr uint64_t kCallInfoSize = 40;
constexpr uint64_t kBufferSize = 8;
constexpr uint64_t kBufferMinimumData = 8;
constexpr uint64_t kProtoSize = 192;
constexpr uint64_t kInstructionSize = 4;
constexpr uint64_t kPointerSize = 8;
constexpr uint64_t kLocalVariableSize = 24;
constexpr uint64_t kUpValueSize = 40;

using Refs = flatbuffers::Offset<flatbuffers::Vector<uint64_t>>;
using DataOffset = flatbuffers::Offset<Wire::HeapObjectData>;
using StringOffset = flatbuffers::Offset<flatbuffers::String>;

struct HeapWriter
{
    flatbuffers::FlatBufferBuilder& builder;
    lua_State* L;
    Lua::VM* vm; // null when the state has no VM: no userdata is then read as typed
    bool stackReserved;
    std::vector<flatbuffers::Offset<Wire::HeapObject>> objects;
};

uint64_t AddressOf(const void* object)
{
    return uint64_t(reinterpret_cast<uintptr_t>(object));
}

// 0 for a value that is not a collectable object.
uint64_t AddressOf(const TValue* value)
{
    return iscollectable(value) ? AddressOf(value->value.gc) : 0;
}

uint64_t AddressOf(const TKey& key)
{
    return iscollectable(&key) ? AddressOf(key.value.gc) : 0;
}

StringOffset CreateString(flatbuffers::FlatBufferBuilder& builder, const TString* text)
{
    return builder.CreateString(getstr(text), text->len);
}

// Only collectable values have an address, so the vector may be shorter than the array.
Refs WriteHeapRefs(flatbuffers::FlatBufferBuilder& builder, const TValue* values, size_t count)
{
    std::vector<uint64_t> addresses;
    for (size_t i = 0; i < count; ++i)
        if (iscollectable(&values[i]))
            addresses.push_back(AddressOf(values[i].value.gc));
    return builder.CreateVector(addresses);
}

// The fields every kind has. Kind and category 0 are the defaults and stay unstored.
void AddCommonFields(Wire::HeapObjectDataBuilder& data, HeapObjectKind kind, uint64_t size, const GCObject* object)
{
    if (kind != HeapObjectKind::String)
        data.add_kind(uint8_t(kind));
    data.add_size(size);
    if (object->gch.memcat != 0)
        data.add_memory_category(object->gch.memcat);
}

DataOffset WriteHeapString(HeapWriter& writer, TString* text)
{
    StringOffset bytes = CreateString(writer.builder, text);
    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::String, text->len, obj2gco(text));
    data.add_data(bytes);
    return data.Finish();
}

DataOffset WriteHeapTable(HeapWriter& writer, LuaTable* table)
{
    // Tables without a hash part share one static empty node, which they do not pay for.
    bool ownsNodes = table->node != &luaH_dummynode;
    std::vector<uint64_t> pairs;
    if (ownsNodes)
    {
        for (int i = 0; i < sizenode(table); ++i)
        {
            const LuaNode& node = table->node[i];
            if (ttisnil(&node.val) || (!iscollectable(&node.key) && !iscollectable(&node.val)))
                continue;
            pairs.push_back(AddressOf(node.key));
            pairs.push_back(AddressOf(&node.val));
        }
    }
    Refs pairRefs = writer.builder.CreateVector(pairs);
    Refs array = WriteHeapRefs(writer.builder, table->array, size_t(table->sizearray));
    uint64_t size = kTableSize + kValueSize * uint64_t(table->sizearray) +
                    (ownsNodes ? kNodeSize * uint64_t(sizenode(table)) : 0);

    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::Table, size, obj2gco(table));
    data.add_array(array);
    data.add_pairs(pairRefs);
    if (table->metatable != nullptr)
        data.add_metatable(AddressOf(table->metatable));
    return data.Finish();
}

DataOffset WriteHeapFunction(HeapWriter& writer, Closure* function)
{
    const char* debugName = function->isC ? function->c.debugname
                            : function->l.p->debugname != nullptr ? getstr(function->l.p->debugname)
                                                                  : nullptr;
    StringOffset name = debugName != nullptr ? writer.builder.CreateString(debugName) : StringOffset();
    // A C function captures values; a Lua function upvalue objects, or the values
    // themselves when the compiler knows they never change.
    const TValue* captured = function->isC ? function->c.upvals : function->l.uprefs;
    Refs upvalues = WriteHeapRefs(writer.builder, captured, function->nupvalues);
    uint64_t size = (function->isC ? kCFunctionSize : kLuaFunctionSize) + kValueSize * function->nupvalues;

    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::Function, size, obj2gco(function));
    if (function->env != nullptr)
        data.add_env(AddressOf(function->env));
    data.add_name(name);
    if (!function->isC)
        data.add_proto(AddressOf(function->l.p));
    data.add_upvalues(upvalues);
    return data.Finish();
}

struct BindingView
{
    Type* type = nullptr;
    uint64_t heldSize = kHeldObjectSize;
};

uint64_t HeldSize(HeapWriter& writer, const Type* type)
{
    if (type != nullptr && type->IsStruct())
        return type->size;
    Lua::HeldSizeHook hook = writer.vm != nullptr ? writer.vm->GetHeldSizeHook() : nullptr;
    return hook != nullptr ? hook(writer.L, type) : kHeldObjectSize;
}

// Only a value the type binding made carries the typed header, and only the binding's own
// checks can tell; they read a stack index, so the userdata goes into the slot reserved
// before the walk and comes off again at once.
BindingView ViewThroughBinding(HeapWriter& writer, Udata* userData)
{
    if (!writer.stackReserved)
        return {};
    lua_State* L = writer.L;
    setuvalue(L, L->top, userData);
    L->top++;
    BindingView view;
    if (TypedUserData* header = Lua::ToTypedUserData(L, -1))
    {
        // The header is host-writable memory: its type counts only when it is one of ours.
        if (writer.vm != nullptr && writer.vm->OwnsType(header->type))
            view.type = header->type;
        view.heldSize = HeldSize(writer, view.type);
    }
    L->top--;
    return view;
}

DataOffset WriteHeapUserdata(HeapWriter& writer, Udata* userData)
{
    BindingView view = ViewThroughBinding(writer, userData);
    StringOffset name = view.type != nullptr ? writer.builder.CreateString(view.type->name) : StringOffset();

    uint64_t length = uint64_t(userData->len);
    if (length > kUserDataAlignment)
        length = (length + kUserDataAlignment - 1) / kUserDataAlignment * kUserDataAlignment;
    uint64_t size = kUserDataSize + length + view.heldSize;

    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::UserData, size, obj2gco(userData));
    data.add_tag(userData->tag);
    data.add_name(name);
    if (userData->metatable != nullptr)
        data.add_metatable(AddressOf(userData->metatable));
    return data.Finish();
}

std::string FrameName(const Closure* function)
{
    std::string name = "frame:";
    if (function->isC)
        return name + (function->c.debugname != nullptr ? function->c.debugname : "[C]");
    const Proto* proto = function->l.p;
    if (proto->source != nullptr)
        name.append(getstr(proto->source), proto->source->len);
    name += ':';
    name += std::to_string(proto->linedefined);
    name += ':';
    if (proto->debugname != nullptr)
        name.append(getstr(proto->debugname), proto->debugname->len);
    return name;
}

// The name of a slot within its call frame: the frame's function, a Lua local, or "null".
std::string SlotName(const CallInfo* frame, const TValue* slot)
{
    if (!ttisfunction(frame->func))
        return "null";
    const Closure* function = clvalue(frame->func);
    if (slot == frame->func)
        return FrameName(function);
    if (function->isC)
        return "null";
    const Proto* proto = function->l.p;
    // savedpc points past the instruction that ran last.
    int pc = frame->savedpc != nullptr && frame->savedpc != proto->code ? int(frame->savedpc - proto->code) - 1 : 0;
    const LocVar* local = luaF_findlocal(proto, int(slot - frame->base), pc);
    return local != nullptr ? std::string(getstr(local->varname), local->varname->len) : "null";
}

// One name per collectable slot, so that the list lines up with the stack refs.
flatbuffers::Offset<flatbuffers::Vector<StringOffset>> WriteStackNames(HeapWriter& writer, lua_State* thread)
{
    std::vector<StringOffset> names;
    const CallInfo* frame = thread->base_ci;
    for (const TValue* slot = thread->stack; slot < thread->top; ++slot)
    {
        while (frame < thread->ci && (frame + 1)->func <= slot)
            ++frame;
        if (iscollectable(slot))
            names.push_back(writer.builder.CreateString(SlotName(frame, slot)));
    }
    return writer.builder.CreateVector(names);
}

// The prototype that names a thread: that of its first frame running a function, when
// that function is a Lua function whose prototype has a source.
const Proto* ThreadEntryProto(lua_State* thread)
{
    for (const CallInfo* frame = thread->base_ci; frame <= thread->ci; ++frame)
    {
        if (!ttisfunction(frame->func))
            continue;
        const Closure* function = clvalue(frame->func);
        if (function->isC || function->l.p->source == nullptr)
            return nullptr;
        return function->l.p;
    }
    return nullptr;
}

DataOffset WriteHeapThread(HeapWriter& writer, lua_State* thread)
{
    const Proto* entry = ThreadEntryProto(thread);
    StringOffset source = entry != nullptr ? CreateString(writer.builder, entry->source) : StringOffset();
    Refs stack = WriteHeapRefs(writer.builder, thread->stack, size_t(thread->top - thread->stack));
    auto stackNames = WriteStackNames(writer, thread);
    uint64_t size = kThreadSize + kValueSize * uint64_t(thread->stacksize) + kCallInfoSize * uint64_t(thread->size_ci);

    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::Thread, size, obj2gco(thread));
    if (thread->gt != nullptr)
        data.add_env(AddressOf(thread->gt));
    data.add_source(source);
    data.add_line(entry != nullptr ? entry->linedefined : -1);
    data.add_stack(stack);
    data.add_stack_names(stackNames);
    return data.Finish();
}

DataOffset WriteHeapBuffer(HeapWriter& writer, Buffer* buffer)
{
    uint64_t size = kBufferSize + std::max<uint64_t>(buffer->len, kBufferMinimumData);
    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::Buffer, size, obj2gco(buffer));
    return data.Finish();
}

int32_t ProtoLine(const Proto* proto)
{
    if (proto->source == nullptr)
        return -1;
    if (proto->lineinfo == nullptr || proto->abslineinfo == nullptr || proto->sizelineinfo <= 0)
        return 0;
    return proto->abslineinfo[0];
}

DataOffset WriteHeapProto(HeapWriter& writer, Proto* proto)
{
    StringOffset source = proto->source != nullptr ? CreateString(writer.builder, proto->source) : StringOffset();
    std::vector<uint64_t> children;
    for (int i = 0; i < proto->sizep; ++i)
        children.push_back(AddressOf(proto->p[i]));
    Refs protos = writer.builder.CreateVector(children);
    Refs constants = WriteHeapRefs(writer.builder, proto->k, size_t(proto->sizek));
    uint64_t size = kProtoSize + kInstructionSize * uint64_t(proto->sizecode) + kPointerSize * uint64_t(proto->sizep) +
                    kLocalVariableSize * uint64_t(proto->sizelocvars) +
                    kPointerSize * uint64_t(proto->sizeupvalues) + kValueSize * uint64_t(proto->sizek) +
                    uint64_t(proto->sizelineinfo);

    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::Proto, size, obj2gco(proto));
    data.add_source(source);
    data.add_line(ProtoLine(proto));
    data.add_protos(protos);
    data.add_constants(constants);
    return data.Finish();
}

DataOffset WriteHeapUpvalue(HeapWriter& writer, UpVal* upvalue)
{
    Wire::HeapObjectDataBuilder data(writer.builder);
    AddCommonFields(data, HeapObjectKind::UpValue, kUpValueSize, obj2gco(upvalue));
    data.add_open(upisopen(upvalue));
    if (iscollectable(upvalue->v))
        data.add_object(AddressOf(upvalue->v));
    return data.Finish();
}

DataOffset WriteHeapObjectData(HeapWriter& writer, GCObject* object)
{
    switch (object->gch.tt)
    {
    case LUA_TSTRING:
        return WriteHeapString(writer, gco2ts(object));
    case LUA_TTABLE:
        return WriteHeapTable(writer, gco2h(object));
    case LUA_TFUNCTION:
        return WriteHeapFunction(writer, gco2cl(object));
    case LUA_TUSERDATA:
        return WriteHeapUserdata(writer, gco2u(object));
    case LUA_TTHREAD:
        return WriteHeapThread(writer, gco2th(object));
    case LUA_TBUFFER:
        return WriteHeapBuffer(writer, gco2buf(object));
    case LUA_TPROTO:
        return WriteHeapProto(writer, gco2p(object));
    case LUA_TUPVAL:
        return WriteHeapUpvalue(writer, gco2uv(object));
    default:
        return DataOffset();
    }
}

bool VisitHeapObject(void* context, lua_Page*, GCObject* object)
{
    auto& writer = *static_cast<HeapWriter*>(context);
    DataOffset data = WriteHeapObjectData(writer, object);
    writer.objects.push_back(Wire::CreateHeapObject(writer.builder, AddressOf(object), data));
    return false; // nothing was freed: the walk goes on
}

} // namespace

flatbuffers::Offset<Wire::HeapSnapshot> WriteHeapSnapshot(flatbuffers::FlatBufferBuilder& builder, lua_State* L)
{
    // Reserved before the collection, so that nothing is allocated in the state while its
    // heap is walked.
    bool stackReserved = lua_checkstack(L, 1) != 0;
    luaC_fullgc(L);
    global_State* global = L->global;
    HeapWriter writer{builder, L, Lua::VM::TryFromState(L), stackReserved, {}};
    VisitHeapObject(&writer, nullptr, obj2gco(global->mainthread));
    luaM_visitgco(L, &writer, VisitHeapObject);

    auto stats = Wire::CreateHeapStats(builder, uint64_t(global->totalbytes));
    auto objects = builder.CreateVector(writer.objects);
    return WriteHeapSnapshotRoot(builder, stats, AddressOf(global->mainthread), AddressOf(hvalue(registry(L))),
                                 objects);
}

flatbuffers::Offset<Wire::HeapSnapshot> WriteHeapSnapshotRoot(
    flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Wire::HeapStats> stats, uint64_t mainThread,
    uint64_t registry, flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Wire::HeapObject>>> objects)
{
    Wire::HeapSnapshotBuilder root(builder);
    root.add_stats(stats);
    root.add_main_thread(mainThread);
    root.add_registry(registry);
    root.add_objects(objects);
    return root.Finish();
}

} // namespace Quorvale
