// Bundle: the factory and the lookups both readers share.
#include "server/bundle/Bundle.h"

#include "server/bundle/ArchiveBundle.h"
#include "server/bundle/ZipBundle.h"

#include <cstring>

namespace Quorvale {

std::shared_ptr<Bundle> Bundle::Open(Stream& stream)
{
    std::shared_ptr<Bundle> bundle;
    // Anything without the archive magic, even bytes that are no zip archive, goes to ZipBundle.
    if (ArchiveBundle::IsArchive(stream))
        bundle = std::make_shared<ArchiveBundle>();
    else
        bundle = std::make_shared<ZipBundle>();
    // Load runs only once the bundle is owned by a shared pointer, because AddEntry takes
    // weak_from_this, which would be empty for an object nobody owns yet.
    bundle->Load(stream);
    return bundle;
}

void Bundle::AddEntry(const std::shared_ptr<Entry>& entry)
{
    // Weak, so an entry does not keep its bundle alive while the bundle's lists keep the entry.
    entry->bundle = weak_from_this();
    entries.push_back(entry);
    byId.emplace(entry->id, entry);
}

std::vector<std::shared_ptr<Bundle::Entry>> Bundle::GetEntriesOfKind(uint8_t kind) const
{
    std::vector<std::shared_ptr<Entry>> found;
    for (const auto& entry : entries)
        if (entry->kind == kind)
            found.push_back(entry);
    return found;
}

std::shared_ptr<Bundle::Entry> Bundle::FindEntryById(const Id96& id) const
{
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

std::shared_ptr<Bundle::Entry> Bundle::GetEntryOfKind(uint8_t kind, int32_t index) const
{
    // A negative index would never reach zero. Example: index 1 over entries of kinds 2, 3, 2, 2
    // passes the first Scene (1 becomes 0) and returns the third entry.
    if (index < 0)
        return nullptr;
    for (const auto& entry : entries)
        if (entry->kind == kind && index-- == 0)
            return entry;
    return nullptr;
}

std::shared_ptr<Bundle::Entry> Bundle::FindEntryByName(uint8_t kind, const char* text) const
{
    size_t length = text ? std::strlen(text) : 0;
    for (const auto& entry : entries)
    {
        const std::string& path = entry->path;
        // A plain byte suffix test, case-sensitive: text "Main.scene" matches "scenes/Main.scene"
        // and also "scenes/OtherMain.scene".
        if (entry->kind == kind && path.size() >= length &&
            (length == 0 || std::memcmp(path.data() + path.size() - length, text, length) == 0))
            return entry;
    }
    return nullptr;
}

uint32_t Bundle::GetMemoryUsage()
{
    // Per entry: the record itself (44) and its strings with their allocation overhead (125).
    uint32_t usage = 0;
    for (const auto& entry : entries)
        usage += 44 + uint32_t(entry->path.size()) + uint32_t(entry->name.size()) + 125;
    return usage;
}

} // namespace Quorvale
