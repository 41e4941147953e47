/*
 * Sets up a domain on disk and runs the host's command on it inside the test process. The
 * constructor redirects the process-wide app-group lookup, then writes the config and the
 * credentials where the command will look for them. Because the destructor resets that lookup for
 * the whole process, two of these must not overlap.
 */
#include "support/HostDomain.h"

#include <sstream>

#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "host/HostCommand.h"
#include "platform/fileprovider/AppGroupContainer.h"

namespace testsupport {

HostDomain::HostDomain(const std::string& endpoint, const VabeKit::DriveS3Credentials& credentials,
                       const std::filesystem::path& folder)
    : containers_(folder / "containers") {
  // Must come before the container lookup below, which would otherwise resolve to the standard
  // place.
  platform::AppGroupContainers::useFolder(containers_);
  container_ = *platform::containerURLForSecurityApplicationGroupIdentifier(
      std::string(VabeKit::DriveDomainFiles::appGroup));
  const VabeKit::DriveDomainFiles files(container_, "org_1");
  VabeKit::DriveDomainConfig{endpoint, "org_1", credentials.accessKeyId, std::nullopt}.saveTo(files.config());
  VabeKit::DriveFileCredentialStore(container_).save(credentials, "org_1");
}

HostDomain::~HostDomain() { platform::AppGroupContainers::useStandard(); }

std::filesystem::path HostDomain::stateFile() const {
  return VabeKit::DriveDomainFiles(container_, "org_1").directory / "host-docs.json";
}

// Puts the options before the command, whose own words come last.
std::vector<std::string> HostDomain::arguments(const std::vector<std::string>& command,
                                               const std::vector<std::string>& options) const {
  std::vector<std::string> all{"--containers", containers_.string(), "--domain", "org_1/docs"};
  all.insert(all.end(), options.begin(), options.end());
  all.insert(all.end(), command.begin(), command.end());
  return all;
}

// Both output streams are collected and returned only once the command has ended.
HostCommandRun HostDomain::run(const std::vector<std::string>& command, std::stop_token stop,
                               const std::vector<std::string>& options, std::ostream* terminal) const {
  std::ostringstream out, err;
  const int status = host::runHostCommand(arguments(command, options), out, err, stop, terminal);
  return {status, out.str(), err.str()};
}

}  // namespace testsupport
