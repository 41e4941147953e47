#pragma once
#include <string>

namespace platform {

// A new random (version 4) UUID as upper-case text, the platform's UUID().uuidString.
std::string newUUIDString();

}  // namespace platform
