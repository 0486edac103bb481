#include "platform/memory.h"

namespace platform {

// The process heap returns whole free regions itself.
void releaseFreeMemory() {}

}  // namespace platform
