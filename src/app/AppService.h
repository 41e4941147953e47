#pragma once
// What vabe-app's service commands share: the service environment (the built-in one,
// with QM_API_URL, QM_APP_URL, QM_WORKOS_API_URL and QM_WORKOS_CLIENT_ID replacing its
// values), the configuration folder, and the send over libcurl.
#include <string>

#include "VabeKit/Error.h"
#include "VabeKit/service/GraphSend.h"
#include "VabeKit/service/Paths.h"
#include "VabeKit/service/SessionEnvironment.h"
#include "app/AppCommand.h"

namespace app {

// A service setting that cannot be right, or a server that could not be reached; the
// text names the setting to mend or the server and where its address came from.
class AppServiceError : public VabeKit::Error {
 public:
  using VabeKit::Error::Error;
};

// The environment, its addresses checked: an address from the environment that is not
// an http or https URL, or that would carry the session over plain http to another
// machine, throws AppServiceError naming the variable.
VabeKit::QuillmereEnvironment serviceEnvironment();

// The configuration folder: --config-dir, else $QM_CONFIG_DIR, else ~/.config/qm. What the
// user typed for this one call wins over the environment the shell keeps.
VabeKit::VabePaths configPaths(const AppContext& context);

// Sends over libcurl. A request that brings no answer throws AppServiceError naming the
// server (scheme, host and port) and where its address came from: the variable that set
// it, the built-in default, or else `otherServers` ("the Drive endpoint ...").
VabeKit::SendOperation serviceSend(std::string otherServers = "the Drive endpoint the service handed out");

// "http://127.0.0.1:4000, the service address from QM_API_URL": the server `url` goes to
// and where its address came from, as serviceSend's failures name it.
std::string serverOfRequest(const platform::URL& url, const std::string& otherServers);

}  // namespace app
