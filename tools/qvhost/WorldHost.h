// WorldHost: the stand-in host's main job. It creates a world server from a world folder
// (packed on the spot) or from bundle bytes, joins two simulated players, runs the frames
// a host would, carries the envelopes between the server, the players and a back end
// that answers every request with a canned reply, and prints the log, a summary of the
// traffic by kind and the server's state dump.
#pragma once

namespace Quorvale::Tools {

// The exit code: 0 when the server logged no error, 1 when it did or was not created,
// 2 when the world could not be read or packed.
int RunWorld(const char* path);

} // namespace Quorvale::Tools
