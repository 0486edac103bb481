// The parts of file writing that are not tied to a system.
#include "platform/file.h"

#include <utility>

namespace platform {

File::File(File&& other) noexcept : handle(std::exchange(other.handle, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    closeFile(*this);
    handle = std::exchange(other.handle, -1);
  }
  return *this;
}

File::~File() { closeFile(*this); }

size_t writeAll(std::string_view data, const WriteOnce& write, std::string* err) {
  size_t total = 0;
  while (total < data.size()) {
    long long n = write(data.substr(total), err);
    if (n < 0) return total;
    if (n == 0) {
      *err = "no bytes written";
      return total;
    }
    total += static_cast<size_t>(n);
  }
  return total;
}

}  // namespace platform
