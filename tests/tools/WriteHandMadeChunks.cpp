// write_hand_made_chunks DIR: writes each chunk of the table of hand-made chunks that reach a
// frame's function slot, a vararg frame's place or a loop's state as DIR/N.chunk, and
// DIR/chunks.txt, one line per chunk: N, a tab, the text its run must log, a tab, its rule.
#include "tests/support/HandMadeChunks.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: write_hand_made_chunks DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::ofstream list(dir + "/chunks.txt");
    int index = 0;
    for (const Quorvale::Test::HandMadeChunk& chunk : Quorvale::Test::FramesCapturesAndLoopsChunks())
    {
        std::ofstream(dir + "/" + std::to_string(index) + ".chunk", std::ios::binary) << chunk.bytes;
        std::string logged = chunk.refusal ? std::string("is damaged: ") + chunk.refusal : chunk.error;
        list << index++ << '\t' << logged << '\t' << chunk.rule << '\n';
    }
    return list.good() ? 0 : 1;
}
