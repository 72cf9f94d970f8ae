// WorldHost: the stand-in host's main job. It creates a world server from a world folder
// (packed on the spot) or from bundle bytes and plays the folder's scenario (the default
// one for bundle bytes): the players join and leave as it says, each played by a real game
// client with a host of its own (ClientHost) that types the player's chat lines and
// whispers; it runs the frames a host would, carries the envelopes between the server,
// the clients and a back end that answers every request (and reports the scenario's
// purchases), and prints the log of the server and of each client, a summary of the
// traffic by kind with the back end's answers still pending (and of what the scenario asked
// for that the run did not play, and of the traffic that reached no object), and the
// server's state dump.
#pragma once

#include <optional>

namespace Quorvale::Tools {

struct RunOptions
{
    // Replaces the scenario's length.
    std::optional<int> frames;
    // A full collection in the server's VM and in every client's after each frame, so that
    // a world that loses what its scripts do not hold shows it at once.
    bool collectEveryFrame = false;
};

// The exit code: 0 when neither the server nor a client logged an error, 1 when one did,
// 2 when the world could not be read or packed, or no world server was made of it (the
// server logs why), or its bundle has no World entry. A bundle file is read whole, at most
// kMaxInputFileSize bytes of it. A line that cannot be written to the standard output ends
// the run after its frame (main then tells it and exits 2).
int RunWorld(const char* path, const RunOptions& options = {});

// Writes the bundle a world folder packs into (without its client scripts, which a host
// keeps beside it) to out: through the descriptor out leads to as it stands (OutputAt), or
// else as WriteOutputFile writes, never over the folder or a file the pack read, nor over
// what is no regular file. The pack's errors and warnings go to stderr, its line to stdout;
// where out's descriptor is one of them, to the other, and where it is both, the line is
// left out and warnings refuse out. No line goes into a file the pack reads. The exit
// code: 0 when written, 2 when the folder could not be read or packed, or out not written.
int PackWorld(const char* folder, const char* out);

} // namespace Quorvale::Tools
