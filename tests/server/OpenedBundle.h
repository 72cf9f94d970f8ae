// OpenedBundle: a bundle opened over its own copy of some bytes, as the world server
// holds one: the stream lives as long as the bundle.
#pragma once

#include "game/streams/MemoryStream.h"
#include "server/bundle/Bundle.h"

#include <memory>
#include <vector>

namespace Quorvale::Test {

struct OpenedBundle
{
    std::unique_ptr<MemoryStream> stream;
    std::shared_ptr<Bundle> bundle;

    // Loads a fresh B (ArchiveBundle, ZipBundle) over the bytes; Bundle itself means Open.
    template <typename B = Bundle> static OpenedBundle Of(std::vector<uint8_t> bytes)
    {
        OpenedBundle opened;
        opened.stream = std::make_unique<MemoryStream>(bytes.data(), uint32_t(bytes.size()), true);
        if constexpr (std::is_same_v<B, Bundle>)
            opened.bundle = Bundle::Open(*opened.stream);
        else
        {
            auto bundle = std::make_shared<B>();
            opened.bundle = bundle;
            bundle->Load(*opened.stream);
        }
        return opened;
    }

    Bundle* operator->() const { return bundle.get(); }
};

} // namespace Quorvale::Test
