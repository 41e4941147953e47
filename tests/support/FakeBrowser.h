#pragma once
// Plays the user's browser in sign-in tests and the demo: opens a page on a thread of
// its own (a browser is another program) and follows its redirects, so the identity
// provider's redirect reaches the app's loopback listener. Only http.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/URL.h"
#include "platform/net/URLSession.h"

namespace testsupport {

class FakeBrowser {
 public:
  FakeBrowser();
  ~FakeBrowser();  // waits for the pages it is still opening
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Starts opening `url`; gives true.
  bool open(const platform::URL& url);
  // `open` as a function, for SignInSettings and the workspace stand-in.
  std::function<bool(const platform::URL&)> opener();
  void wait();

  // Every address it went to, in order, and the last page's status.
  std::vector<std::string> visited() const;
  long lastStatus() const;

 private:
  void follow(platform::URL url);

  std::shared_ptr<platform::URLSession> session_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> visited_;
  long lastStatus_ = 0;
};

}  // namespace testsupport
