#include "platform/tasks/Task.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

namespace platform {

const std::string& CancellationError::description() const noexcept {
  static const std::string text = "cancelled";
  return text;
}

const char* CancellationError::what() const noexcept { return description().c_str(); }

void checkCancellation(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

void sleepFor(std::chrono::duration<double> duration, const std::stop_token& token) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies but the stop request, which this wait overload listens for itself.
  wake.wait_for(lock, token, duration, [] { return false; });
  lock.unlock();
  checkCancellation(token);
}

void releaseTaskThreadResources() noexcept { OPENSSL_thread_stop(); }

}  // namespace platform
