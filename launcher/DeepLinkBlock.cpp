// Writing a link into the shared deep-link block.
#include "launcher/DeepLinkBlock.h"

#include <algorithm>
#include <atomic>

namespace Quorvale {

// The counter is shared with another process, so its atomic must not hide a lock.
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);

void WriteDeepLink(DeepLinkBlock block, std::string_view link)
{
    const std::size_t copied = std::min(link.size(), DeepLinkTextSize);
    std::copy_n(link.begin(), copied, block.begin());
    // A link that fills the whole text area is ended by the terminator byte behind it.
    if (copied < DeepLinkTextSize)
        block[copied] = 0;

    // Release: a reader that sees the counter move also sees the text stored above.
    std::atomic_ref<std::uint8_t>(block[DeepLinkCounterOffset]).fetch_add(1, std::memory_order_release);
    block[DeepLinkTerminatorOffset] = 0;
}

} // namespace Quorvale
