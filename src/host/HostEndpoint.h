#pragma once
// The Drive endpoint a domain's domain.json names, as a message about reaching
// the Drive tells of it: which server, and whether the setting can be right at all.
#include <filesystem>
#include <optional>
#include <string>

namespace host {

struct EndpointSetting {
  std::string text;    // as domain.json holds it
  std::string server;  // "https://drive.example.com:443": scheme, host and port
  // Why no request can go there, when none can: a scheme other than http(s), or
  // plain http to another machine. Said as the end of "the endpoint ...".
  std::optional<std::string> unusable;
};

// The endpoint in `domainJson`; none when the file cannot be read or its
// endpoint is not a URL (the extension tells of those itself).
std::optional<EndpointSetting> endpointSetting(const std::filesystem::path& domainJson);

}  // namespace host
