// The name this machine gives itself on the network.
#pragma once

#include <string>

namespace platform {

// The machine's DNS host name as the system reports it, in UTF-8: on
// Windows GetComputerNameExW(ComputerNameDnsHostname), elsewhere
// gethostname. On failure returns false with *err set, one line.
[[nodiscard]] bool dnsHostName(std::string* name, std::string* err);

}  // namespace platform
