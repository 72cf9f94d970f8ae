// Lunaveil: started by the system for a deep link, hands it to the game.
#include "launcher/Launcher.h"

#ifdef _WIN32
#include "launcher/WindowsPlatform.h"
using NativePlatform = Quorvale::WindowsPlatform;
#else
#include "launcher/LinuxPlatform.h"
using NativePlatform = Quorvale::LinuxPlatform;
#endif

#ifdef QV_LUNAVEIL_BLOCK_NAME_VARIABLE
#include <cstdlib>
#endif

namespace {

// Only the end-to-end test's build of the program takes the block's name from the
// environment, so that runs side by side each use a block of their own. The program
// as shipped always uses the game's.
const char* BlockName()
{
#ifdef QV_LUNAVEIL_BLOCK_NAME_VARIABLE
    if (const char* name = std::getenv(QV_LUNAVEIL_BLOCK_NAME_VARIABLE))
        return name;
#endif
    return Quorvale::DeepLinkBlockName;
}

} // namespace

int main(int argc, char** argv)
{
    NativePlatform platform;
    return Quorvale::RunLauncher(platform, argc, argv, BlockName());
}
