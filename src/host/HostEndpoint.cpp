/*
 * Turns the endpoint in a domain.json into what a failure message needs: its text, a server with
 * its port, and the reason no request can go there, if there is one. A file that cannot be loaded
 * gives an empty result, not an exception, since the messages that ask for it are already telling
 * of another failure.
 */
#include "host/HostEndpoint.h"

#include "VabeKit/domain/DriveDomain.h"
#include "platform/net/URLRules.h"

namespace host {

namespace {

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<EndpointSetting> endpointSetting(const std::filesystem::path& domainJson) {
  std::optional<VabeKit::DriveDomainConfig> config;
  try {
    config = VabeKit::DriveDomainConfig::loadFrom(domainJson);
  } catch (...) {
    return std::nullopt;
  }
  if (!config) return std::nullopt;
  const auto url = platform::URL::make(config->endpoint);
  if (!url || !url->host() || url->host()->empty()) return std::nullopt;

  EndpointSetting setting{config->endpoint, {}, std::nullopt};
  const std::string scheme = lowercase(url->scheme());
  const bool web = scheme == "http" || scheme == "https";
  std::string server = scheme + "://" + *url->host();
  if (url->port()) server += ":" + std::to_string(*url->port());
  else if (web) server += scheme == "https" ? ":443" : ":80";
  setting.server = server;
  if (!web) {
    setting.unusable = "is not an http or https URL";
  } else if (!platform::isSecureOrLoopback(*url)) {
    setting.unusable =
        "is plain http to another machine, where the Drive's key and your files would travel unprotected: only "
        "https goes there";
  }
  return setting;
}

}  // namespace host
