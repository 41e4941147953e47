/*
 * Answers Drive in Finder's needs from this machine: the container folder, the domain registry in
 * it, the session and the app's settings. The domain operations find the container anew on each
 * call and reach the registry through one helper, which turns its read errors into AppFileError.
 * Setting a broken registry aside goes round that helper, because there the error is the expected
 * case and not the outcome. Session refreshes and plain requests share the send operation held in
 * the settings.
 */
#include "app/AppDriveFinderPlatform.h"

#include <unistd.h>

#include <climits>

#include "VabeKit/domain/DriveContainer.h"
#include "VabeKit/domain/DriveDomain.h"
#include "app/AppFiles.h"
#include "app/SignIn.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/fileprovider/FileProviderDomainRegistry.h"
#include "platform/posix/SetAsideFile.h"

namespace app {
namespace {

// A registry file that cannot be read is named as the app's own files are, with what mends it.
template <class Use>
auto usingRegistry(const std::filesystem::path& container, Use use) {
  // The registry object lives only for this call. The `auto` return type hands the result back by
  // value, so nothing refers to the registry afterwards.
  platform::FileProviderDomainRegistry registry(container);
  try {
    return use(registry);
  } catch (const platform::FileProviderDomainRegistryError& broken) {
    throw AppFileError(broken.file(), kDomainRegistry.what, broken.cause(), kDomainRegistry.remedy);
  }
}

}  // namespace

// `settings_` is declared before `appSettings_` and so is filled first; the settings file is read
// from the member because the parameter has been moved from by then.
AppDriveFinderPlatform::AppDriveFinderPlatform(Settings settings)
    : settings_(std::move(settings)), appSettings_(settings_.settingsFile) {}

std::filesystem::path AppDriveFinderPlatform::containerURL() {
  if (!settings_.makesContainer) return VabeKit::existingDriveContainer();
  const auto container =
      platform::containerURLForSecurityApplicationGroupIdentifier(std::string(VabeKit::DriveDomainFiles::appGroup));
  if (!container) throw VabeKit::DriveFinderError::noContainer();
  return *container;
}

std::vector<std::string> AppDriveFinderPlatform::domainIdentifiers(std::stop_token) {
  std::vector<std::string> identifiers;
  // A registry without a list counts as one with no domains. `value_or` gives a vector of its own,
  // which the loop keeps alive while it runs.
  for (const auto& entry : usingRegistry(containerURL(), [](auto& registry) { return registry.domains(); })
                               .value_or(std::vector<platform::FileProviderDomainEntry>{}))
    identifiers.push_back(entry.identifier);
  return identifiers;
}

void AppDriveFinderPlatform::addDomain(const std::string& identifier, const std::string& displayName, std::stop_token) {
  usingRegistry(containerURL(), [&](auto& registry) { registry.add(identifier, displayName); });
}

std::optional<std::filesystem::path> AppDriveFinderPlatform::removeDomain(const std::string& identifier, std::stop_token) {
  // Found once, so that the registry entry and the anchor file are taken from the same container.
  const auto container = containerURL();
  // The entry goes first: if the registry cannot be read, this throws and the anchor file stays
  // with its domain.
  usingRegistry(container, [&](auto& registry) { return registry.remove(identifier); });
  // The host's anchor for the domain (host-<bucket>.json beside its state database).
  if (const auto parsed = VabeKit::DriveDomainID::parse(identifier)) {
    // The domain is already out of the registry here, so a failure to delete its anchor does not
    // turn the removal into an error.
    std::error_code ignored;
    std::filesystem::remove(VabeKit::DriveDomainFiles(container, parsed->org).directory /
                                ("host-" + VabeKit::DriveDomainFiles::safe(parsed->bucket) + ".json"),
                            ignored);
  }
  return std::nullopt;
}

std::optional<std::string> AppDriveFinderPlatform::setAsideUnreadableRegistry() {
  std::filesystem::path container;
  try {
    container = containerURL();
  } catch (const VabeKit::DriveFinderError&) {
    return std::nullopt;  // no container, no registry
  }
  platform::FileProviderDomainRegistry registry(container);
  try {
    // Read only to see whether it throws; the domains themselves are not used.
    registry.domains();
    return std::nullopt;
  } catch (const platform::FileProviderDomainRegistryError& broken) {
    // Built but not thrown: it carries the file and the cause into the note.
    const AppFileError unreadable(broken.file(), kDomainRegistry.what, broken.cause(), kDomainRegistry.remedy);
    try {
      return setAsideNote(kDomainRegistry, unreadable, platform::setAsideFile(registry.file()));
    } catch (const std::filesystem::filesystem_error& error) {
      // Both reasons are given, why the file cannot be read and why it cannot be moved. The usual
      // remedy is left out because it promises this same move, which has just failed; the user is
      // told to do it by hand.
      throw AppFileError(registry.file(), kDomainRegistry.what,
                         broken.cause() + ", and it cannot be set aside (" + error.code().message() + ")",
                         "Move it out of the way by hand, then try again.");
    }
  }
}

VabeKit::DriveFinderPlatform::Session AppDriveFinderPlatform::currentSession(std::stop_token token) {
  // The `app::` is needed: inside this method the plain name finds the member, not the free
  // function.
  const auto session = app::currentSession(settings_.environment, settings_.tokenFile, settings_.send, settings_.now, token);
  return {session.access, session.orgId};
}

VabeKit::ServiceAnswer AppDriveFinderPlatform::perform(const platform::URLRequest& request, std::stop_token token) {
  return settings_.send(request, token);
}

std::string AppDriveFinderPlatform::machineName() {
  // The array starts as zeros and the call is told of one byte less, so the last byte stays zero
  // and the name ends even if it was cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "this computer";
  return name;
}

std::optional<std::string> AppDriveFinderPlatform::driveOrgId() { return appSettings_.driveOrgId(); }
void AppDriveFinderPlatform::setDriveOrgId(const std::optional<std::string>& orgId) { appSettings_.setDriveOrgId(orgId); }
std::vector<VabeKit::DriveKeyRecord> AppDriveFinderPlatform::listedKeys() { return appSettings_.listedKeys(); }
void AppDriveFinderPlatform::setListedKeys(const std::vector<VabeKit::DriveKeyRecord>& keys) {
  appSettings_.setListedKeys(keys);
}

}  // namespace app
