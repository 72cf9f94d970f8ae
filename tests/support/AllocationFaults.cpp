// The refused allocations: one counter of requests for both the states' allocation
// function and the C++ runtime's operator new.
#include "tests/support/AllocationFaults.h"

#include "script/VM.h"

#include <cstdlib>
#include <new>

namespace Quorvale::Test {

namespace {

struct Fault
{
    bool armed = false;
    int paused = 0; // the host's own work under way
    uint64_t requests = 0;
    uint64_t refuseAt = 0;
    Refusal refusal = Refusal::Once;
    RefusedBy refused = RefusedBy::Nothing;
};

Fault fault;

bool Refuse(RefusedBy by)
{
    if (!fault.armed || fault.paused > 0)
        return false;
    uint64_t request = fault.requests++;
    bool refuse = request == fault.refuseAt || (fault.refusal == Refusal::FromThenOn && request > fault.refuseAt);
    if (refuse && fault.refused == RefusedBy::Nothing)
        fault.refused = by;
    return refuse;
}

// Luau's plain allocator, except that a request for more memory may be refused. Shrinking
// and freeing always succeed, as Luau expects of them.
void* Allocate(void*, void* block, size_t oldSize, size_t size)
{
    if (size == 0)
    {
        std::free(block);
        return nullptr;
    }
    if ((block == nullptr || size > oldSize) && Refuse(RefusedBy::State))
        return nullptr;
    return std::realloc(block, size);
}

// Every VM the program makes takes its memory here, so a fault armed after a VM was made
// reaches it too.
const lua_Alloc replaced = Lua::ReplaceStateAllocator(Allocate);

void* NewBlock(std::size_t size)
{
    if (Refuse(RefusedBy::Runtime))
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

} // namespace

AllocationFault::AllocationFault(uint64_t n, Refusal refusal)
{
    fault.requests = 0;
    fault.refuseAt = n;
    fault.refusal = refusal;
    fault.refused = RefusedBy::Nothing;
    fault.armed = true;
}

AllocationFault::~AllocationFault()
{
    fault.armed = false;
}

RefusedBy AllocationFault::Refused() const
{
    return fault.refused;
}

std::vector<FaultLogLine>& FaultLog()
{
    static std::vector<FaultLogLine> lines;
    return lines;
}

void RecordFaultLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    ++fault.paused;
    FaultLog().push_back({L, level, message != nullptr ? message : "<null>", trace != nullptr ? trace : "", trace != nullptr});
    --fault.paused;
}

} // namespace Quorvale::Test

void* operator new(std::size_t size)
{
    return Quorvale::Test::NewBlock(size);
}

void* operator new[](std::size_t size)
{
    return Quorvale::Test::NewBlock(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
