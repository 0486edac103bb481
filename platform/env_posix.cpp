#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"

namespace platform {

bool getEnv(const std::string& name, std::string* value) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return false;
  *value = v;
  return true;
}

bool setEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool currentDirectory(std::string* path) {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
  *path = buf.data();
  return true;
}

}  // namespace platform
