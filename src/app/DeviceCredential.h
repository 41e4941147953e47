#pragma once
// Where the app keeps this Mac's device credential: the keychain's generic-password item
// of service "quillmere-vabe", account the device id, label "Quillmere Vabe device".
// Stored and read through the keychain's calls, never through a command line, so the
// secret never shows in a process list or a log.
#include <optional>
#include <string>

#include "VabeKit/Error.h"

namespace app {

class DeviceCredentialError : public VabeKit::Error {
 public:
  using VabeKit::Error::Error;
};

// Stores (or replaces) the credential of `deviceId`. Throws DeviceCredentialError.
void storeDeviceCredential(const std::string& deviceId, const std::string& credential);
// The credential of `deviceId`, or none. Throws DeviceCredentialError when the keychain fails.
std::optional<std::string> deviceCredential(const std::string& deviceId);

}  // namespace app
