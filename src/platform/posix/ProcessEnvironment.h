#pragma once
// This process's environment.
#include <string>
#include <vector>

namespace platform {

// Every entry, "NAME=value", in the order the process holds them.
std::vector<std::string> currentEnvironment();

}  // namespace platform
