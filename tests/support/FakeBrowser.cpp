/*
 * Follows a page's redirects on a thread per opened address, recording addresses and statuses
 * under one mutex. Requests run without that mutex, so the record can be read while a page is
 * loading. The threads use this object, which is why destruction joins them first.
 */
#include "support/FakeBrowser.h"

#include <chrono>

#include "platform/net/URLRequest.h"

namespace testsupport {

FakeBrowser::FakeBrowser() {
  platform::URLSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = std::chrono::seconds(30);
  session_ = std::make_shared<platform::URLSession>(configuration);
}

FakeBrowser::~FakeBrowser() { wait(); }

bool FakeBrowser::open(const platform::URL& url) {
  std::lock_guard guard(mutex_);
  threads_.emplace_back([this, url] { follow(url); });
  return true;
}

std::function<bool(const platform::URL&)> FakeBrowser::opener() {
  return [this](const platform::URL& url) { return open(url); };
}

void FakeBrowser::wait() {
  // The threads are taken out under the lock but joined without it, because `follow` needs the
  // same mutex to finish. A page opened after the swap is left for the next wait.
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

std::vector<std::string> FakeBrowser::visited() const {
  std::lock_guard guard(mutex_);
  return visited_;
}

long FakeBrowser::lastStatus() const {
  std::lock_guard guard(mutex_);
  return lastStatus_;
}

void FakeBrowser::follow(platform::URL url) {
  // At most five requests, so four redirects are followed; a fifth redirect's status is recorded
  // but its target is not visited.
  for (int hop = 0; hop < 5; ++hop) {
    {
      std::lock_guard guard(mutex_);
      visited_.push_back(url.absoluteString());
    }
    platform::URLRequest request(url, std::chrono::seconds(30));
    platform::HTTPURLResponse response;
    try {
      response = session_->data(request, [](long, std::span<const std::uint8_t>) { return true; }, {});
    } catch (const std::exception&) {
      std::lock_guard guard(mutex_);
      // -1 marks a request that got no response, as distinct from any HTTP status.
      lastStatus_ = -1;
      return;
    }
    {
      std::lock_guard guard(mutex_);
      lastStatus_ = response.statusCode;
    }
    if (response.statusCode < 300 || response.statusCode > 399) return;
    std::optional<platform::URL> next;
    for (const auto& [name, value] : response.headerFields)
      if (platform::headerNamesEqual(name, "Location")) next = platform::URL::make(value);
    if (!next) return;
    url = *next;
  }
}

}  // namespace testsupport
