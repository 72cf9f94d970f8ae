// The heap snapshot: every live object of a Luau state written as one HeapSnapshot table,
// each with its kind, an estimate of its size and the addresses of the objects it refers
// to, so that a debugger can rebuild the object graph and see what holds memory.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <lua.h>

#include <cstdint>

namespace fbs::realm {
struct HeapObject;
struct HeapSnapshot;
struct HeapStats;
} // namespace fbs::realm

namespace Quorvale {

// What a userdata of the type binding holds beside its payload (the handle and its shared
// pointer) when no one knows more; the VM's held-size hook may say more.
inline constexpr uint64_t kHeldObjectSize = 56;

// Runs a full collection first, so only live objects are listed; the main thread comes
// first, then the heap in its own order. Raises nothing; the builder grows as needed.
flatbuffers::Offset<fbs::realm::HeapSnapshot> WriteHeapSnapshot(flatbuffers::FlatBufferBuilder& builder,
                                                                lua_State* L);

flatbuffers::Offset<fbs::realm::HeapSnapshot> WriteHeapSnapshotRoot(
    flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<fbs::realm::HeapStats> stats, uint64_t mainThread,
    uint64_t registry, flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::realm::HeapObject>>> objects);

} // namespace Quorvale
