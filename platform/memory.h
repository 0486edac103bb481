// The process's heap, where it matters to the program's peak size.
#pragma once

namespace platform {

// Hands the heap's free pages back to the system. A heap that keeps memory
// freed on one thread for that thread (glibc's arenas) otherwise holds it
// while other threads allocate afresh; call it after freeing much on one
// thread before others allocate much. Does nothing where the heap gives
// pages back itself.
void releaseFreeMemory();

}  // namespace platform
