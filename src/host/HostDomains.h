#pragma once
// The domains the app registered (the File Provider domain registry in the app-group
// container), and which one a command is for.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/DriveHost.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"

namespace host {

// The app-group container the settings name. The host only ever reads what the app
// made, so nothing is made here: a missing containers folder or container throws
// HostError naming it and the setting that chose it.
std::filesystem::path hostContainer(const DriveHostSettings& settings);

// The registered domains; none when the app never registered one here (domains laid
// by hand). Throws HostError when there is no container.
std::optional<std::vector<platform::FileProviderDomainEntry>> registeredDomains(const DriveHostSettings& settings);

// The domain a command is for: the one named (which must be registered when the app
// registered any), else the only one registered. Throws HostError naming the choices.
std::string chosenDomain(const DriveHostSettings& settings);

// Whether a request can name the bucket as the Drive, an S3 store, names buckets: 3 to
// 63 lower-case letters, digits, "." and "-", from a letter or digit to a letter or
// digit, no ".." and no IPv4 address. Anything else ("docs/extra") would reach
// another bucket, or none, once it stands in a request's path.
bool isBucketName(std::string_view name);

}  // namespace host
