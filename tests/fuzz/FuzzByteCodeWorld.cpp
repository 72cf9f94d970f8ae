// libFuzzer target: the bytes run as a chunk inside a world, where the host's state is
// in reach: the sample world (tools/qvhost/samples/world), packed once, with the bytes in
// place of its world scene chunk (run as the scene loads, among the OP_ calls that make
// its objects) and, in a second server, in place of the Lobby behaviour's script (run as
// the behaviour is made, then its methods each frame), with a player joined and a few
// updates run. What must hold is what the check (script/BytecodeCheck.h) and the
// interpreter's guards keep between them, as for fuzz_bytecode (FuzzByteCode.cpp): the
// check refuses what the loader or the interpreter would take past a bound and every order
// compiled code keeps that the interpreter counts on, among them that every register is
// written on every path before it is read, so no chunk finds what a host function left in
// the registers above it (the object cache, a call's arguments); the guards keep what only
// the run knows. And the host keeps what it reads back from its own tables: an object's
// slot of the cache is its record only when it holds that object's userdata. A run ends
// with no sanitizer report and none of Luau's assertions failing, whatever the server
// logs; it stops within its run budget (RunBudget.h). The mutations are those of
// fuzz_bytecode: libFuzzer's own bytes and, half the time, instructions.
#include "game/core/Game.h"
#include "tests/fuzz/InstructionMutator.h"
#include "tests/fuzz/RunBudget.h"
#include "tests/server/ServerHost.h"
#include "tools/worldpack/WorldFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

using namespace Quorvale::Test;

namespace {

// The archive's layout, as the world packer writes it: a 13-byte header, then records of
// a 25-byte head (the data size at offset 1), a 17-byte id block, a 2-byte path length,
// the path and the data.
constexpr size_t kHeader = 13;
constexpr size_t kHead = 25;
constexpr size_t kIdBlock = 17;

const Bytes& SampleWorld()
{
    static const Bytes bundle = [] {
        Quorvale::Tools::WorldFolder folder =
            Quorvale::Tools::LoadWorldFolder(std::string(QV_SOURCE_ROOT) + "/tools/qvhost/samples/world");
        Quorvale::Tools::PackResult packed = Quorvale::Tools::Pack(folder.world);
        if (!folder.error.empty() || !packed.error.empty())
            __builtin_trap();
        return packed.bytes;
    }();
    return bundle;
}

// The bundle with the data of the record at path replaced by chunk.
Bytes WithChunk(const Bytes& bundle, std::string_view path, const uint8_t* chunk, size_t size)
{
    size_t offset = kHeader;
    while (offset + kHead + kIdBlock + 2 <= bundle.size())
    {
        int32_t dataSize = 0;
        std::memcpy(&dataSize, bundle.data() + offset + 1, 4);
        size_t pathLength = bundle[offset + kHead + kIdBlock] | size_t(bundle[offset + kHead + kIdBlock + 1]) << 8;
        size_t data = offset + kHead + kIdBlock + 2 + pathLength;
        std::string_view recordPath(reinterpret_cast<const char*>(bundle.data()) + data - pathLength, pathLength);
        if (recordPath == path)
        {
            Bytes out(bundle.begin(), bundle.begin() + std::ptrdiff_t(data));
            int32_t newSize = int32_t(size);
            std::memcpy(out.data() + offset + 1, &newSize, 4);
            out.insert(out.end(), chunk, chunk + size);
            out.insert(out.end(), bundle.begin() + std::ptrdiff_t(data + size_t(dataSize)), bundle.end());
            return out;
        }
        offset = data + size_t(dataSize);
    }
    __builtin_trap();
}

void Push(QvGame* game, const Bytes& bytes)
{
    QvMessageBuffer buffer{int32_t(bytes.size()), bytes.data()};
    qv_Game_PushMessage(game, &buffer);
}

void RunWorld(const Bytes& bundle)
{
    Quorvale::Fuzz::StartRun();
    QvGameServerBundle record{int32_t(bundle.size()), bundle.data()};
    QvGameServerCallbacks callbacks{nullptr, nullptr, nullptr};
    QvGame* game = qv_Game_CreateServer(&record, &callbacks);
    if (game == nullptr)
        return;
    Quorvale::Fuzz::LimitRun(game->MainState());
    Push(game, PlayerJoined(1));
    for (int frame = 0; frame < 4; ++frame)
    {
        qv_Game_Update(game, 0.25f);
        QvMessageBuffer out[32];
        while (qv_Game_PopMessages(game, out, 32) == 32)
        {
        }
    }
    qv_Game_Destroy(game);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes& world = SampleWorld();
    RunWorld(WithChunk(world, "Worlds/Plaza.world", data, size));
    RunWorld(WithChunk(world, "Scripts/Lobby.script", data, size));
    return 0;
}

