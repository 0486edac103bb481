#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/host_name.h"

namespace platform {

bool dnsHostName(std::string* name, std::string* err) {
  // POSIX bounds a host name at 255 bytes; the last byte stays a NUL even
  // where a system cuts a longer name without one.
  char buf[257] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    *err = "gethostname: " + std::generic_category().message(errno);
    return false;
  }
  name->assign(buf);
  if (name->empty()) {
    *err = "gethostname: the system has no host name";
    return false;
  }
  return true;
}

}  // namespace platform
