#pragma once
// What vabe-app's service commands share: the service environment (the built-in one,
// with QM_API_URL, QM_APP_URL, QM_WORKOS_API_URL and QM_WORKOS_CLIENT_ID replacing its
// values), the configuration folder, and the send over libcurl.
#include "VabeKit/service/GraphSend.h"
#include "VabeKit/service/Paths.h"
#include "VabeKit/service/SessionEnvironment.h"
#include "app/AppCommand.h"

namespace app {

VabeKit::QuillmereEnvironment serviceEnvironment();
VabeKit::VabePaths configPaths(const AppContext& context);
VabeKit::SendOperation serviceSend();

}  // namespace app
