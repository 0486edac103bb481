// This process's environment: its variables (the agent itself reads none of
// its own; tests use these to point the executable search path at fakes)
// and its current directory.
#pragma once

#include <string>

namespace platform {

// The variable's value; false when it is not set.
[[nodiscard]] bool getEnv(const std::string& name, std::string* value);

// Sets the variable for this process and the children it starts.
[[nodiscard]] bool setEnv(const std::string& name, const std::string& value);

// The absolute path of the current directory, as the system gives it.
[[nodiscard]] bool currentDirectory(std::string* path);

}  // namespace platform
