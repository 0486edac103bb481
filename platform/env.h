// This process's environment variables. The agent itself reads none of its
// own; tests use these to point the executable search path at fakes.
#pragma once

#include <string>

namespace platform {

// The variable's value; false when it is not set.
bool getEnv(const std::string& name, std::string* value);

// Sets the variable for this process and the children it starts.
bool setEnv(const std::string& name, const std::string& value);

}  // namespace platform
