#include "platform/file_testutil.h"

namespace platform {

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t) {}
ScopedFileSizeLimit::~ScopedFileSizeLimit() = default;

}  // namespace platform
