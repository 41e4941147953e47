/*
 * Supplies the service addresses and the sign-in client id, and builds dashboard page links from
 * them. Compile-time macros give the defaults, production wraps them, and withOverrides lays
 * settings over a copy. The page functions strip the slash at the end of appUrl before joining, so
 * a setting written with or without one gives the same link.
 */
#include "VabeKit/service/SessionEnvironment.h"

#include "VabeKit/PercentEncoding.h"
#include "VabeKit/TextLines.h"
#include "VabeKit/model/DriveDigest.h"
#include "platform/net/URLRules.h"

// Deployment settings; a build for another service sets them (cmake/parts/service.cmake).
#ifndef VABE_QUILLMERE_API_URL
#define VABE_QUILLMERE_API_URL "https://api.quillmere.com"
#endif
#ifndef VABE_QUILLMERE_APP_URL
#define VABE_QUILLMERE_APP_URL "https://app.quillmere.com"
#endif
#ifndef VABE_QUILLMERE_WORKOS_API_URL
#define VABE_QUILLMERE_WORKOS_API_URL "https://auth.quillmere.com"
#endif
#ifndef VABE_QUILLMERE_WORKOS_CLIENT_ID
#define VABE_QUILLMERE_WORKOS_CLIENT_ID "client_01JVABEMACAPPPRODUCTION000"
#endif

namespace VabeKit {

QuillmereEnvironment QuillmereEnvironment::production() {
  // Built once, on the first call, and returned by value, so withOverrides can change its copy
  // without touching the defaults.
  static const QuillmereEnvironment builtIn{VABE_QUILLMERE_API_URL, VABE_QUILLMERE_APP_URL,
                                            VABE_QUILLMERE_WORKOS_API_URL, VABE_QUILLMERE_WORKOS_CLIENT_ID};
  return builtIn;
}

QuillmereEnvironment QuillmereEnvironment::withOverrides(const std::map<std::string, std::string>& overrides) {
  QuillmereEnvironment environment = production();
  const auto take = [&](const char* key, std::string& field) {
    const auto found = overrides.find(key);
    if (found == overrides.end()) return;
    const std::string_view value = trimmingSpacesAndTabs(found->second);
    if (!value.empty()) field = std::string(value);
  };
  take("apiUrl", environment.apiUrl);
  take("appUrl", environment.appUrl);
  take("workosApiUrl", environment.workosApiUrl);
  take("workosClientId", environment.workosClientId);
  return environment;
}

std::optional<platform::URL> QuillmereEnvironment::approvalPage(const std::string& approvalId) const {
  return platform::acceptedURL(trimmingSlash(appUrl) + "/approvals/" + approvalId);
}

std::optional<platform::URL> QuillmereEnvironment::machinePage(const std::optional<std::string>& deviceId) const {
  // An empty id is treated like none, since joining it would leave a bare "/machines/".
  if (!deviceId || deviceId->empty()) return platform::acceptedURL(trimmingSlash(appUrl) + "/machines");
  return platform::acceptedURL(trimmingSlash(appUrl) + "/machines/" + percentEncodedForURLPath(*deviceId));
}

}  // namespace VabeKit
