#include <vector>

#include "platform/host_name.h"
#include "platform/win32_util.h"

namespace platform {

bool dnsHostName(std::string* name, std::string* err) {
  // Asked once for the size (which counts the terminating NUL), then for
  // the name (whose size no longer does).
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  DWORD code = GetLastError();
  if (code != ERROR_MORE_DATA || size == 0) {
    *err = "GetComputerNameExW: " + systemMessage(code);
    return false;
  }
  std::vector<wchar_t> buf(size);
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size)) {
    *err = "GetComputerNameExW: " + systemMessage(GetLastError());
    return false;
  }
  *name = narrow(std::wstring_view(buf.data(), size));
  if (name->empty()) {
    *err = "GetComputerNameExW: the system has no host name";
    return false;
  }
  return true;
}

}  // namespace platform
