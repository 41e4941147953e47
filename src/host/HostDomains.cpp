/*
 * Finds the app-group container, reads the app's domain registry in it and picks the domain a
 * command works on; the bucket name check stands apart and looks at characters only. chosenDomain
 * asks registeredDomains, which opens the registry in the folder hostContainer gives. No list at
 * all and an empty list differ: the first lets a named domain through unchecked, the second
 * refuses it.
 */
#include "host/HostDomains.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "VabeKit/TerminalText.h"
#include "VabeKit/domain/DriveContainer.h"
#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/AppGroupContainer.h"

namespace host {
namespace {

std::string listed(const std::vector<platform::FileProviderDomainEntry>& domains) {
  std::string text;
  for (const auto& domain : domains) text += (text.empty() ? "" : ", ") + VabeKit::visibleText(domain.identifier);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || isDigit(c); }
bool isBucketCharacter(char c) { return isLowerLetterOrDigit(c) || c == '.' || c == '-'; }

// "192.168.5.4": four numbers of up to three digits, which a store takes for an address.
bool looksLikeIPv4Address(std::string_view name) {
  int parts = 0;
  for (std::size_t start = 0; start <= name.size(); ++parts) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view part = name.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit)) return false;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool isBucketName(std::string_view name) {
  // The length comes first: front() and back() need a name that is not empty.
  if (name.size() < 3 || name.size() > 63) return false;
  if (!isLowerLetterOrDigit(name.front()) || !isLowerLetterOrDigit(name.back())) return false;
  if (!std::all_of(name.begin(), name.end(), isBucketCharacter)) return false;
  return name.find("..") == std::string_view::npos && !looksLikeIPv4Address(name);
}

std::filesystem::path hostContainer(const DriveHostSettings& settings) {
  // The lookup below takes no folder, so the setting has to be in place before it.
  if (settings.containers) platform::AppGroupContainers::useFolder(*settings.containers);
  try {
    return VabeKit::existingDriveContainer();
  } catch (const VabeKit::DriveContainerMissing& missing) {
    throw HostError(VabeKit::visibleText(missing.reason()) + ".\n  " + VabeKit::DriveContainerMissing::remedy());
  }
}

std::optional<std::vector<platform::FileProviderDomainEntry>> registeredDomains(const DriveHostSettings& settings) {
  // Made outside the try, so a HostError about the container leaves as it is rather than as a
  // damaged list, and the handler can still name the registry's file.
  const platform::FileProviderDomainRegistry registry(hostContainer(settings));
  try {
    return registry.domains();
  } catch (const std::filesystem::filesystem_error&) {
    // A filesystem_error is a std::exception too: without this handler ahead of the next, a list
    // that cannot be read would be told as damaged.
    throw;  // told with the file and the system's words
  } catch (const std::exception&) {
    throw HostError("the app's list of domains is damaged: " + registry.file().string() +
                    "\n  Mend it from the app: vabe-app drive reset (or vabe-app drive off), then vabe-app drive on."
                    "\n  Trying again as it is will not help.");
  }
}

std::string chosenDomain(const DriveHostSettings& settings) {
  const auto domains = registeredDomains(settings);
  if (!settings.domain.empty()) {
    if (!domains) return settings.domain;  // no registry: a domain laid by hand
    if (std::any_of(domains->begin(), domains->end(), [&](const auto& d) { return d.identifier == settings.domain; }))
      return settings.domain;
    throw HostError("the app has not registered the domain " + settings.domain +
                    (domains->empty() ? std::string(" (it has registered none)") : "; registered: " + listed(*domains)));
  }
  if (!domains || domains->empty())
    throw HostError("no domain is registered: turn Drive in Finder on (vabe-app drive on), or name one with --domain");
  if (domains->size() > 1) throw HostError("several domains are registered; name one with --domain: " + listed(*domains));
  return domains->front().identifier;
}

}  // namespace host
