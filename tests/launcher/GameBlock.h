// A shared block made the way the game makes it, under a name of the test process's own so
// that test runs side by side never meet; removed again when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher/DeepLinkBlock.h"

namespace Quorvale::Testing {

// The game's block name with this process's id (and a tag, for several blocks in one test).
inline std::string TestBlockName(const std::string& tag = "")
{
    return std::string(DeepLinkBlockName) + "-test-" + std::to_string(getpid()) + tag;
}

class GameBlock
{
public:
    // Created with exactly `mode` (the umask does not apply) and mapped, as a running game
    // holds it.
    GameBlock(std::string name, std::size_t size, mode_t mode = 0600)
        : name(std::move(name))
        , path("/" + this->name)
    {
        descriptor = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (descriptor < 0 || fchmod(descriptor, mode) != 0 || ftruncate(descriptor, static_cast<off_t>(size)) != 0)
            return;
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (view != MAP_FAILED)
        {
            bytes = static_cast<std::uint8_t*>(view);
            this->size = size;
        }
    }
    GameBlock(const GameBlock&) = delete;
    GameBlock& operator=(const GameBlock&) = delete;
    ~GameBlock()
    {
        Release();
        if (descriptor >= 0)
        {
            close(descriptor);
            shm_unlink(path.c_str());
        }
    }

    // What a game that ends leaves behind: the block, mapped by no one.
    void Release()
    {
        if (bytes != nullptr)
            munmap(bytes, size);
        bytes = nullptr;
    }

    bool GiveTo(uid_t owner) { return fchown(descriptor, owner, static_cast<gid_t>(-1)) == 0; }

    // The block's bytes, read without mapping it.
    std::vector<std::uint8_t> Contents(std::size_t count) const
    {
        std::vector<std::uint8_t> contents(count);
        contents.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(descriptor, contents.data(), count, 0))));
        return contents;
    }

    const std::string name;
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;

private:
    const std::string path;
    int descriptor = -1;
};

} // namespace Quorvale::Testing
