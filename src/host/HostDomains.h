#pragma once
// The domains the app registered (the File Provider domain registry in the app-group
// container), and which one a command is for.
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace host
