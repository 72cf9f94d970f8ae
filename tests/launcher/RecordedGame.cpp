// A stand-in game for the launcher's end-to-end test: writes its name (argv[0]) and its
// arguments, each followed by a zero byte, to the file named by LUNAVEIL_TEST_RECORD. The
// file appears whole, by a rename, so a test polling for it never reads half of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* recordPath = std::getenv("LUNAVEIL_TEST_RECORD");
    if (recordPath == nullptr)
        return 1;
    const std::string partialPath = std::string(recordPath) + ".partial";
    {
        std::ofstream record(partialPath, std::ios::binary);
        for (int index = 0; index < argc; ++index)
            record.write(argv[index], static_cast<std::streamsize>(std::strlen(argv[index]) + 1));
        if (!record)
            return 1;
    }
    return std::rename(partialPath.c_str(), recordPath) == 0 ? 0 : 1;
}
