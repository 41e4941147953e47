/*
 * Settles which servers the app talks to and explains failures in terms of the settings that chose
 * them. Addresses come from the process environment laid over the built-in ones, and they are read
 * again on each call, not kept. `serviceEnvironment` refuses an unfit address before it is used,
 * while the send wrapper adds the server and the source of its address to a connection error. Both
 * work from the same unchecked reading of the variables.
 */
#include "app/AppService.h"

#include <cstdlib>
#include <vector>

#include "VabeKit/service/GraphURLSessionSend.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRules.h"
#include "platform/tasks/Task.h"

namespace app {

namespace {

// One address the service environment holds, and where it came from.
struct ServiceAddress {
  const char* variable;  // "QM_API_URL"
  const char* what;      // "service address"
  std::string value;
  // Decides both whether the address is checked and how a message describes it.
  bool fromEnvironment;
};

// Takes null, as `getenv` gives for an unset variable, and returns empty text for it or for
// nothing but spaces and tabs. For " ab " the first kept position is 1 and the last is 2, so two
// characters are taken.
std::string trimmed(const char* text) {
  std::string value = text ? text : "";
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::vector<ServiceAddress> serviceAddresses(const VabeKit::QuillmereEnvironment& environment) {
  const auto address = [](const char* variable, const char* what, const std::string& value) {
    // A variable that holds only spaces and tabs counts as not set.
    return ServiceAddress{variable, what, value, !trimmed(std::getenv(variable)).empty()};
  };
  return {address("QM_API_URL", "service address", environment.apiUrl),
          address("QM_WORKOS_API_URL", "sign-in address", environment.workosApiUrl),
          address("QM_APP_URL", "dashboard address", environment.appUrl)};
}

// Does not throw over a bad address, so it can also serve while another error is being described.
// Only variables that are set become overrides.
VabeKit::QuillmereEnvironment uncheckedEnvironment() {
  std::map<std::string, std::string> overrides;
  const std::pair<const char*, const char*> names[] = {
      {"QM_API_URL", "apiUrl"}, {"QM_APP_URL", "appUrl"}, {"QM_WORKOS_API_URL", "workosApiUrl"}, {"QM_WORKOS_CLIENT_ID", "workosClientId"}};
  for (const auto& [variable, key] : names)
    if (const char* value = std::getenv(variable)) overrides[key] = value;
  return VabeKit::QuillmereEnvironment::withOverrides(overrides);
}

// "https://api.example.com:443": what a connection goes to.
std::string serverOf(const platform::URL& url) {
  const int port = url.port().value_or(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : 0);
  std::string host = url.host().value_or("");
  // A bare IPv6 address has colons of its own; the brackets keep them apart from the port, as in
  // "[::1]:8080".
  if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
  return url.scheme() + "://" + host + (port ? ":" + std::to_string(port) : "");
}

// "the service address from QM_API_URL", "the built-in sign-in address (QM_WORKOS_API_URL
// replaces it)", or `otherServers`: every setting the server's address matches.
std::string sourceOf(const std::string& server, const std::vector<ServiceAddress>& addresses,
                     const std::string& otherServers) {
  std::string text;
  for (const auto& address : addresses) {
    const auto url = platform::acceptedURL(address.value);
    // Only scheme, host and port are compared, so a request's path plays no part. Several settings
    // may name one server, and then each is listed, joined by "and".
    if (!url || serverOf(*url) != server) continue;
    text += text.empty() ? "" : " and ";
    text += address.fromEnvironment
                ? "the " + std::string(address.what) + " from " + address.variable
                : "the built-in " + std::string(address.what) + " (" + address.variable + " replaces it)";
  }
  return text.empty() ? otherServers : text;
}

}  // namespace

VabeKit::QuillmereEnvironment serviceEnvironment() {
  const auto environment = uncheckedEnvironment();
  for (const auto& address : serviceAddresses(environment)) {
    // The built-in addresses are not checked here; the messages below tell the user to change a
    // variable, which makes sense only for one that is set.
    if (!address.fromEnvironment) continue;
    const auto url = platform::acceptedURL(address.value);
    const std::string named = std::string(address.variable) + " is \"" + address.value + "\"";
    const std::string remedy = ": set " + std::string(address.variable) + " to an https address, or unset it for the built-in one";
    if (!url || (url->scheme() != "https" && url->scheme() != "http"))
      throw AppServiceError(named + ", which is not an http or https URL" + remedy);
    // The dashboard is only opened in a browser; the other two carry the session.
    if (std::string_view(address.variable) != "QM_APP_URL" && !platform::isSecureOrLoopback(*url))
      throw AppServiceError(named + ", but the session goes only over https, or plain http to this machine" + remedy);
  }
  return environment;
}

VabeKit::VabePaths configPaths(const AppContext& context) {
  if (context.configFolder && !context.configFolder->empty()) {
    auto environment = VabeKit::processEnvironment();
    // Taken out of this copy only, so that the folder given on the command line is the one setting
    // for it; the process's own environment stays as it is. An empty folder counts as none and
    // leads to the usual lookup below.
    environment.erase("QM_CONFIG_DIR");
    return VabeKit::VabePaths::standard(environment, context.configFolder, VabeKit::homeFolder());
  }
  return VabeKit::VabePaths::forThisProcess(std::nullopt);
}

std::string serverOfRequest(const platform::URL& url, const std::string& otherServers) {
  const std::string server = serverOf(url);
  return server + ", " + sourceOf(server, serviceAddresses(uncheckedEnvironment()), otherServers);
}

VabeKit::SendOperation serviceSend(std::string otherServers) {
  const VabeKit::SendOperation send = VabeKit::URLSessionSend().operation();
  // The closure holds its own copies of the send operation and the text, so it may outlive this
  // call.
  return [send, otherServers](const platform::URLRequest& request, std::stop_token token) {
    try {
      return send(request, token);
    } catch (const platform::URLError& error) {
      // A cancelled request goes on unchanged, so callers can still tell it from a failed
      // connection. Errors of other types are not caught here at all.
      if (error.code() == platform::URLError::Code::cancelled) throw;
      throw AppServiceError(error.description() + " (" + serverOfRequest(request.url, otherServers) + ")");
    }
  };
}

}  // namespace app
