// MemoryReserve: what qvhost keeps to end cleanly when memory runs out. Raising a failure,
// unwinding it and the destructors it runs take a little memory of their own (a JSON tree
// of a dependency's is freed through a stack it allocates, from a destructor that may not
// throw). So the host's operator new, which the library's allocations reach too, throws
// nothing at the first failure: it gives back a block set aside as the host started, marks
// the run short of memory (the run ends at its next frame, with its line) and tries again;
// once that block is spent it serves from room of the host's own, and only past that room
// does it throw std::bad_alloc.
#pragma once

namespace Quorvale::Tools {

// Sets the reserve aside; false when even that memory is not there (the host then tells
// it and ends at once, raising nothing).
bool SetAsideMemoryReserve();

} // namespace Quorvale::Tools
