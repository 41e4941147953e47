#include "app/AppService.h"

#include <cstdlib>

#include "VabeKit/service/GraphURLSessionSend.h"

namespace app {

VabeKit::QuillmereEnvironment serviceEnvironment() {
  std::map<std::string, std::string> overrides;
  const std::pair<const char*, const char*> names[] = {
      {"QM_API_URL", "apiUrl"}, {"QM_APP_URL", "appUrl"}, {"QM_WORKOS_API_URL", "workosApiUrl"}, {"QM_WORKOS_CLIENT_ID", "workosClientId"}};
  for (const auto& [variable, key] : names)
    if (const char* value = std::getenv(variable)) overrides[key] = value;
  return VabeKit::QuillmereEnvironment::withOverrides(overrides);
}

VabeKit::VabePaths configPaths(const AppContext& context) {
  return VabeKit::VabePaths::forThisProcess(context.configFolder);
}

VabeKit::SendOperation serviceSend() { return VabeKit::URLSessionSend().operation(); }

}  // namespace app
