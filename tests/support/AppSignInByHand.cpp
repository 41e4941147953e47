#include "support/AppSignInByHand.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "support/AppProgram.h"
#include "support/FakeBrowser.h"
#include "support/TemporaryFolder.h"

namespace testsupport {

SignInByHand signInByHand(const FakeService& service, const std::filesystem::path& configFolder,
                          const std::string& browser, const std::filesystem::path& handed,
                          const std::function<std::string(const std::string&)>& pageIn) {
  const auto env = service.environment();
  std::atomic<int> pid{0};
  auto signIn = std::async(std::launch::async, [&] {
    return runApp({"--config-dir", configFolder.string(), "sign", "in"},
                  {.environment = {"QM_API_URL=" + env.apiUrl, "QM_APP_URL=" + env.appUrl,
                                   "QM_WORKOS_API_URL=" + env.workosApiUrl, "QM_WORKOS_CLIENT_ID=" + env.workosClientId,
                                   "BROWSER=" + browser},
                   .started = [&pid](int started) { pid = started; }});
  });
  for (int waited = 0; !std::filesystem::exists(handed); ++waited) {
    if (signIn.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
      const auto early = signIn.get();
      throw std::runtime_error("vabe-app sign in ended before its browser ran: " + early.output + early.errors);
    }
    if (waited == 600) {
      // The user gives up, as Ctrl-C would: the sign-in's own wait is much longer.
      if (pid != 0) ::kill(pid, SIGINT);
      const auto given = signIn.get();
      throw std::runtime_error("the browser program did not run within a minute: " + given.output + given.errors);
    }
  }
  SignInByHand run;
  run.handed = TemporaryFolder::read(handed);
  const std::string page = pageIn(run.handed);
  const auto url = platform::URL::make(page);
  if (!url) throw std::runtime_error("the browser program was handed no page to open: " + run.handed);
  {
    FakeBrowser user;
    user.open(*url);
    user.wait();
  }
  run.result = signIn.get();
  return run;
}

}  // namespace testsupport
