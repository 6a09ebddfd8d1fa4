#pragma once
// Process resources the server sizes itself by: the descriptor limit, and heap memory handed back
// to the system after a burst of load.
#include "core/result.hpp"

#include <cstdint>

namespace vt::platform {

// Raises the soft limit on open descriptors to the hard limit, so that many visitors (each a
// socket and often an open file) do not run the server out of descriptors at the default 1024.
// Returns the soft limit now in force.
Result<std::uint64_t> raise_open_file_limit();

// The soft limit on open descriptors now in force.
Result<std::uint64_t> open_file_limit();

// Lets the heap keep what requests free for the next ones, instead of handing it back to the
// system and faulting it in again each time: blocks up to 4 MiB come from the heap rather than
// from mappings of their own, and up to 32 MiB of free heap stays. (A 10,000-entry listing page
// took about 65 page faults and a tenth more CPU without it.) What is kept goes back with
// release_free_memory once the server is quiet. Call once, at start, before other threads.
void keep_freed_memory_for_reuse() noexcept;

// Returns the heap's free memory to the system. The allocator keeps what freed buffers and
// finished connections left behind, per thread, for reuse; after a flood that is hundreds of
// megabytes that nothing will ask for again soon. Takes milliseconds on a large heap: call it
// off the I/O threads. Thread-safe. It cannot reach the free top of another thread's heap: each
// thread that worked gives that back itself, with release_this_threads_free_memory.
void release_free_memory() noexcept;

// Returns the free memory at the top of the calling thread's own heap, which the allocator keeps
// (up to the 32 MiB above) until a large block is freed there, and which release_free_memory
// leaves alone. After a flood that is a few MiB on every thread that served it. Microseconds.
// Thread-safe.
void release_this_threads_free_memory() noexcept;

}  // namespace vt::platform
