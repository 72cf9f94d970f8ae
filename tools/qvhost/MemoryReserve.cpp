// MemoryReserve: the block given back at the first failure, and the host's operator new,
// which serves from room of its own after that.
#include "tools/qvhost/MemoryReserve.h"

#include "tools/engine/CallbackGuard.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace Quorvale::Tools {
namespace {

// Enough for the runtime to raise a failure, and the run to end its frame and unwind.
constexpr size_t kReserve = size_t(1) << 20;
void* reserve = nullptr;

// Room for what the run still allocates once the system has none and the reserve is
// spent: taken in order and never given back (the run is ending).
constexpr size_t kRoom = size_t(512) << 10;
alignas(std::max_align_t) unsigned char room[kRoom];
size_t roomUsed = 0;

void GiveBackReserve()
{
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
    MarkShortOfMemory();
}

} // namespace

bool SetAsideMemoryReserve()
{
    reserve = std::malloc(kReserve);
    if (reserve == nullptr)
        return false;
    std::set_new_handler(GiveBackReserve);
    return true;
}

// Null once the room is used up.
void* TakeRoom(size_t size) noexcept
{
    constexpr size_t kAlign = alignof(std::max_align_t);
    size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
    if (rounded > kRoom - roomUsed)
        return nullptr;
    void* block = room + roomUsed;
    roomUsed += rounded;
    MarkShortOfMemory();
    return block;
}

bool IsRoom(void* block) noexcept
{
    auto* at = static_cast<unsigned char*>(block);
    return at >= room && at < room + kRoom;
}

} // namespace Quorvale::Tools

// The host's operator new: the system's memory, then the new-handler (the reserve given
// back, once), then the host's room. The sanitizers' build keeps their own, which checks
// every allocation.
#ifndef QV_SANITIZER_ALLOCATOR
void* operator new(std::size_t size)
{
    for (;;)
    {
        if (void* block = std::malloc(size != 0 ? size : 1))
            return block;
        if (std::new_handler handler = std::get_new_handler())
        {
            handler();
            continue;
        }
        if (void* block = Quorvale::Tools::TakeRoom(size))
            return block;
        throw std::bad_alloc();
    }
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* block) noexcept
{
    if (!Quorvale::Tools::IsRoom(block))
        std::free(block);
}

void operator delete[](void* block) noexcept
{
    operator delete(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}
#endif
