// WorldHost: the stand-in host's main job. It creates a world server from a world folder
// (packed on the spot) or from bundle bytes, joins two players, each played by a real
// game client with a host of its own (ClientHost), runs the frames a host would, carries
// the envelopes between the server, the clients and a back end that answers every
// request with a canned reply, and prints the log of the server and of each client, a
// summary of the traffic by kind and the server's state dump.
#pragma once

namespace Quorvale::Tools {

// The exit code: 0 when neither the server nor a client logged an error, 1 when one did
// or the server was not created, 2 when the world could not be read or packed.
int RunWorld(const char* path);

} // namespace Quorvale::Tools
