#include "support/AppSignInByHand.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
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
  // Whatever makes this give up, the user gives up too, as Ctrl-C would: the sign-in's
  // own wait for the browser is minutes long, and a failing test must not sit it out.
  const auto givenUp = [&](const std::string& why) {
    if (pid != 0) ::kill(pid, SIGINT);
    const auto given = signIn.get();
    return std::runtime_error(why + ": " + given.output + given.errors);
  };
  for (int waited = 0; !std::filesystem::exists(handed); ++waited) {
    if (signIn.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
      const auto early = signIn.get();
      throw std::runtime_error("vabe-app sign in ended before its browser ran: " + early.output + early.errors);
    }
    if (waited == 600) throw givenUp("the browser program did not run within a minute");
  }
  SignInByHand run;
  run.handed = TemporaryFolder::read(handed);
  std::optional<platform::URL> url;
  try {
    url = platform::URL::make(pageIn(run.handed));
  } catch (...) {
  }
  if (!url) throw givenUp("the browser program was handed no page to open: " + run.handed);
  {
    FakeBrowser user;
    user.open(*url);
    user.wait();
  }
  // The browser came back, or went elsewhere: the sign-in ends at once either way.
  if (signIn.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
    throw givenUp("the sign-in went on waiting a minute after the browser opened " + url->absoluteString());
  run.result = signIn.get();
  return run;
}

}  // namespace testsupport
