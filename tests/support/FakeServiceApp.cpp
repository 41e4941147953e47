/*
 * Points the process's environment and browser opener at a fake service, then runs app commands in
 * process and captures their output. The environment is shared by the whole process, so two live
 * instances would overwrite each other's settings.
 */
#include "support/FakeServiceApp.h"

#include <cstdlib>
#include <sstream>

#include "app/AppCommand.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/system/Workspace.h"

namespace testsupport {
namespace {

constexpr const char* kVariables[] = {"QM_API_URL", "QM_APP_URL", "QM_WORKOS_API_URL", "QM_WORKOS_CLIENT_ID"};

}  // namespace

FakeServiceApp::FakeServiceApp(const FakeService& service, std::filesystem::path configFolder,
                               std::optional<std::filesystem::path> containers)
    : configFolder_(std::move(configFolder)), containers_(std::move(containers)) {
  const auto env = service.environment();
  // The last argument 1 replaces a value the variable already has.
  setenv("QM_API_URL", env.apiUrl.c_str(), 1);
  setenv("QM_APP_URL", env.appUrl.c_str(), 1);
  setenv("QM_WORKOS_API_URL", env.workosApiUrl.c_str(), 1);
  setenv("QM_WORKOS_CLIENT_ID", env.workosClientId.c_str(), 1);
  unsetenv("QM_CONFIG_DIR");
  platform::WorkspaceStandIn::useOpener(browser_.opener());
}

FakeServiceApp::~FakeServiceApp() {
  // Pages still loading finish first; the opener is then replaced while browser_, which supplied
  // it, still exists.
  browser_.wait();
  platform::WorkspaceStandIn::useStandard();
  platform::AppGroupContainers::useStandard();
  for (const char* name : kVariables) unsetenv(name);
}

FakeServiceApp::Called FakeServiceApp::run(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  app::AppContext context{out, err, {}, configFolder_.string(), containers_, false};
  const int status = app::runAppCommand(arguments, context);
  // The status is already taken here, but both streams are read only after the wait.
  browser_.wait();
  return {status, out.str(), err.str()};
}

}  // namespace testsupport
