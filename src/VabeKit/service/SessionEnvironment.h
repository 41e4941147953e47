#pragma once
// The outside endpoints the app talks to: the service's API and dashboard origins, and
// the identity provider's origin and the app's client id there. A built-in value names
// the production service; settings may replace any of the four.
#include <map>
#include <optional>
#include <string>

#include "platform/net/URL.h"

namespace VabeKit {

struct QuillmereEnvironment {
  std::string apiUrl;          // below it lie the GraphQL and tool endpoints
  std::string appUrl;          // the dashboard (web app)
  std::string workosApiUrl;    // the identity provider's sign-in endpoints
  std::string workosClientId;  // the app's client id at the identity provider

  // The built-in environment (the build may set its values: see cmake/parts/service.cmake).
  static QuillmereEnvironment production();

  // `production` with each of "apiUrl", "appUrl", "workosApiUrl" and "workosClientId"
  // replaced by the map's value, without the spaces and tabs around it, when that is not
  // empty. Other keys are ignored; values are not checked here: an origin that is not a
  // URL shows when a request or a page is built from it.
  static QuillmereEnvironment withOverrides(const std::map<std::string, std::string>& overrides);

  // "<appUrl without trailing "/">/approvals/<id>", the id as it is; none when that is not a URL.
  std::optional<platform::URL> approvalPage(const std::string& approvalId) const;
  // "<appUrl>/machines/<id>" with the id percent-encoded for a URL path, or the machines
  // list "<appUrl>/machines" without an id (or with an empty one); none when not a URL.
  std::optional<platform::URL> machinePage(const std::optional<std::string>& deviceId) const;

  bool operator==(const QuillmereEnvironment&) const = default;
};

}  // namespace VabeKit
