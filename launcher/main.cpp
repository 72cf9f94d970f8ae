// Lunaveil: started by the system for a deep link, hands it to the game.
#include "launcher/Launcher.h"

#ifdef _WIN32
#include "launcher/WindowsPlatform.h"
using NativePlatform = Quorvale::WindowsPlatform;
#else
#include "launcher/LinuxPlatform.h"
using NativePlatform = Quorvale::LinuxPlatform;
#endif

int main(int argc, char** argv)
{
    NativePlatform platform;
    return Quorvale::RunLauncher(platform, argc, argv);
}
