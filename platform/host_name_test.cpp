#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_fs.h"

namespace platform {
namespace {

// The kernel's own record of the name, where this program can read it: on
// Linux, and under wine through its drive Z:; "" elsewhere.
std::string kernelHostName() {
  std::string name = testfs::readFile(testfs::builtForWindows() ? "Z:\\proc\\sys\\kernel\\hostname"
                                                                : "/proc/sys/kernel/hostname");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

TEST(HostNameTest, IsTheNameTheSystemKeeps) {
  std::string name, err;
  ASSERT_TRUE(dnsHostName(&name, &err)) << err;
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
  std::string kernel = kernelHostName();
  if (kernel.empty()) GTEST_SKIP() << "no kernel record of the host name to compare with";
  // Windows (and wine) give the DNS host name without its domain.
  if (testfs::builtForWindows()) kernel = kernel.substr(0, kernel.find('.'));
  EXPECT_EQ(name, kernel);
}

}  // namespace
}  // namespace platform
