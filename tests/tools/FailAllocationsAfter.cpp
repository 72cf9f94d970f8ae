// A preloaded allocator for the tests of a tool short of memory: every allocation of the
// process (malloc, calloc, realloc, the aligned forms; operator new reaches malloc) after
// the first QV_FAIL_AFTER ones fails as the system's would, with nothing and ENOMEM.
// Without QV_FAIL_AFTER nothing fails; QV_COUNT_ALLOCATIONS_FD names a descriptor that
// takes the number of allocations the process made, in decimal, as it exits, so that a
// test can spread its points over a whole run. The counting starts with this library's
// own initialisation: what the loader and the libraries before it allocate is not counted.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// -1 while nothing is to fail.
long long failAfter = -1;
long long made = 0;
bool counting = false;

long long Number(const char* text)
{
    if (text == nullptr || *text == '\0')
        return -1;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0');
    return value;
}

__attribute__((constructor)) void Start()
{
    failAfter = Number(getenv("QV_FAIL_AFTER"));
    counting = true;
}

__attribute__((destructor)) void Finish()
{
    long long fd = Number(getenv("QV_COUNT_ALLOCATIONS_FD"));
    if (fd < 0)
        return;
    char text[24];
    size_t at = sizeof(text);
    text[--at] = '\n';
    long long value = made;
    do
        text[--at] = char('0' + value % 10);
    while ((value /= 10) != 0);
    (void)!write(int(fd), text + at, sizeof(text) - at);
}

// Whether the next allocation may be made; it counts either way.
bool Grant()
{
    if (!counting)
        return true;
    long long number = __atomic_add_fetch(&made, 1, __ATOMIC_RELAXED);
    if (failAfter < 0 || number <= failAfter)
        return true;
    errno = ENOMEM;
    return false;
}

} // namespace

// Exported whatever the build's default visibility: they stand in for the C library's.
#define QV_EXPORTED __attribute__((visibility("default")))

extern "C" {

QV_EXPORTED void* malloc(size_t size)
{
    return Grant() ? __libc_malloc(size) : nullptr;
}

QV_EXPORTED void* calloc(size_t count, size_t size)
{
    return Grant() ? __libc_calloc(count, size) : nullptr;
}

QV_EXPORTED void* realloc(void* block, size_t size)
{
    // A release is no allocation.
    if (block != nullptr && size == 0)
        return __libc_realloc(block, size);
    return Grant() ? __libc_realloc(block, size) : nullptr;
}

QV_EXPORTED void free(void* block)
{
    __libc_free(block);
}

QV_EXPORTED void* memalign(size_t alignment, size_t size)
{
    return Grant() ? __libc_memalign(alignment, size) : nullptr;
}

QV_EXPORTED void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

QV_EXPORTED int posix_memalign(void** block, size_t alignment, size_t size)
{
    if (!Grant())
        return ENOMEM;
    void* aligned = __libc_memalign(alignment, size);
    if (aligned == nullptr)
        return ENOMEM;
    *block = aligned;
    return 0;
}

QV_EXPORTED void* valloc(size_t size)
{
    return memalign(size_t(sysconf(_SC_PAGESIZE)), size);
}

QV_EXPORTED void* pvalloc(size_t size)
{
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

} // extern "C"
