#include "platform/cpus_testutil.h"
#include "platform/win32_util.h"

namespace platform {

bool runWithCpus(size_t cpus, const std::function<void()>& fn, std::string* err) {
  HANDLE self = GetCurrentProcess();
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(self, &process, &system) || process == 0) {
    *err = "GetProcessAffinityMask: " + systemMessage(GetLastError());
    return false;
  }
  DWORD_PTR narrow = 0;
  size_t chosen = 0;
  for (DWORD_PTR bit = 1; bit != 0 && chosen < cpus; bit <<= 1) {
    if (process & bit) narrow |= bit, ++chosen;
  }
  if (cpus == 0 || chosen < cpus) {
    *err = "cannot narrow to " + std::to_string(cpus) + " processors";
    return false;
  }
  if (!SetProcessAffinityMask(self, narrow)) {
    *err = "SetProcessAffinityMask: " + systemMessage(GetLastError());
    return false;
  }
  fn();
  SetProcessAffinityMask(self, process);
  return true;
}

}  // namespace platform
