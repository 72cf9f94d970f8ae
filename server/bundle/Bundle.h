// Bundle: the assets a world arrives with (world entry, scenes, prefabs, scripts,
// scriptable objects), each with an id, a kind and a path, and the lookups the world
// server finds them by. ArchiveBundle and ZipBundle read the two formats; Open picks one.
//
// Bundles are content from outside: the readers check every size before recording an
// entry, and ReadEntryData never hands out bytes that were not in the bundle.
#pragma once

#include "schema/Id96.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvale {

class Stream;

// The order of the id map: the three words as signed 32-bit integers, first word first.
struct Id96Order
{
    bool operator()(const Id96& a, const Id96& b) const
    {
        if (a.w0 != b.w0)
            return a.w0 < b.w0;
        if (a.w1 != b.w1)
            return a.w1 < b.w1;
        return a.w2 < b.w2;
    }
};

class Bundle : public std::enable_shared_from_this<Bundle>
{
public:
    enum EntryKind : uint8_t
    {
        None = 0, // any other file (zip bundles only)
        World = 1,
        Scene = 2,
        Script = 3, // compiled behaviour scripts, and the types chunk ("__types.script")
        Prefab = 5,
        ScriptableObject = 21,
    };

    struct Entry : std::enable_shared_from_this<Entry>
    {
        Id96 id;
        std::string name; // what scripts and scenes are named after
        std::string path; // as stored in the bundle
        uint32_t dataOffset = 0;
        uint8_t kind = None;
        int32_t extra = 0; // kept from the archive, read by nothing
        int32_t dataSize = 0;
        int32_t skipSize = 0; // distance from the data's start to the next record; 0 means dataSize
        std::weak_ptr<Bundle> bundle;
    };

    virtual ~Bundle() = default;

    // Reads the bundle starting at the stream's position: an ArchiveBundle when it starts
    // with the archive magic, a ZipBundle otherwise. The stream must outlive the bundle.
    // Throws what Load throws (InvalidDataException, the manifest's JSON errors).
    static std::shared_ptr<Bundle> Open(Stream& stream);

    // The bundle must already be owned by a shared pointer. The first entry of an id stays
    // the one found by id; later ones are still listed.
    void AddEntry(const std::shared_ptr<Entry>& entry);

    const std::vector<std::shared_ptr<Entry>>& Entries() const { return entries; }
    std::vector<std::shared_ptr<Entry>> GetEntriesOfKind(uint8_t kind) const;
    std::shared_ptr<Entry> FindEntryById(const Id96& id) const;
    // The index-th entry of the kind in reading order; empty when there is none.
    std::shared_ptr<Entry> GetEntryOfKind(uint8_t kind, int32_t index) const;
    // The first entry of the kind whose path ends with text; an empty text matches the first.
    std::shared_ptr<Entry> FindEntryByName(uint8_t kind, const char* text) const;

    // The entry's bytes, read from the bundle on each call. An empty result means there is
    // nothing to use: a zero-length entry, or one that could not be read whole (missing,
    // damaged, larger than the readers accept). Callers treat both as no content; a partly
    // read or zero-padded buffer is never returned.
    virtual std::vector<uint8_t> ReadEntryData(const std::shared_ptr<Entry>& entry) = 0;
    // An estimate of what the entry list holds.
    virtual uint32_t GetMemoryUsage();
    virtual void Load(Stream& stream) = 0;

protected:
    Bundle() = default;

private:
    std::vector<std::shared_ptr<Entry>> entries; // reading order
    std::map<Id96, std::shared_ptr<Entry>, Id96Order> byId;
};

} // namespace Quorvale
