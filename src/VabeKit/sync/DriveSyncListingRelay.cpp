/*
 * Fetcher threads take folder indexes in turn and queue each page in that folder's stream, while
 * the calling thread drains one stream after another. One mutex guards the streams, both counters
 * and the quit flag, and one condition variable signals changes in both directions, so each wait
 * rechecks its own condition. A full queue or a folder beyond the window holds a fetcher back
 * until the caller catches up. A stop, or a failure reaching the calling thread, goes through
 * quit, which wakes the waits on both sides.
 */
#include "VabeKit/sync/DriveSyncListingRelay.h"

#include <algorithm>
#include <thread>

#include "platform/tasks/Task.h"

namespace VabeKit {

namespace {

// One folder's pages on their way from its fetcher to the caller.
struct Stream {
  std::deque<std::vector<DriveObject>> pages;
  bool done = false;
  std::exception_ptr failure;
};

class Relay {
 public:
  Relay(const DriveS3Client& client, const std::vector<std::string>& folders, DriveSyncListingRelay::Limits limits)
      : client_(client), folders_(folders), limits_(limits) {}

  void run(const std::function<void(std::vector<DriveObject>&)>& onPage, std::stop_token stop) {
    std::stop_callback forward(stop, [this] { quit(); });
    std::vector<std::thread> fetchers;
    // At least one thread even when the limit is 0, and no more than there are folders: 3 folders
    // under a limit of 4 start 3.
    const std::size_t count = std::min(std::max<std::size_t>(limits_.fetchers, 1), folders_.size());
    try {
      for (std::size_t i = 0; i < count; ++i) fetchers.emplace_back([this] { fetch(); });
      for (std::size_t folder = 0; folder < folders_.size(); ++folder) handOver(folder, onPage);
    } catch (...) {
      // Without this, a fetcher waiting for room would never end and the joins would hang. The
      // joins precede the rethrow because destroying a joinable std::thread terminates the
      // process.
      quit();
      for (auto& fetcher : fetchers) fetcher.join();
      throw;
    }
    for (auto& fetcher : fetchers) fetcher.join();
  }

 private:
  // The caller's side: every page of one folder, then the folder's end.
  void handOver(std::size_t folder, const std::function<void(std::vector<DriveObject>&)>& onPage) {
    for (;;) {
      std::vector<DriveObject> page;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          auto found = streams_.find(folder);
          return quitting_ || (found != streams_.end() && (!found->second.pages.empty() || found->second.done));
        });
        if (quitting_) throw platform::CancellationError();
        Stream& stream = streams_[folder];
        // The wait lets an empty queue through only once the stream is done, so a failure surfaces
        // after the folder's last queued page and no fetcher uses the entry after its erasure.
        if (stream.pages.empty()) {
          std::exception_ptr failure = stream.failure;
          streams_.erase(folder);
          handedOver_ = folder + 1;
          changed_.notify_all();
          if (failure) std::rethrow_exception(failure);
          return;
        }
        page = std::move(stream.pages.front());
        stream.pages.pop_front();
        changed_.notify_all();
      }
      // The lock is already released, so fetchers keep queueing while the page is handled.
      onPage(page);
    }
  }

  // A fetcher's side: folders in turn, as long as they lie within the window.
  void fetch() {
    for (;;) {
      std::size_t folder = 0;
      {
        std::unique_lock lock(mutex_);
        // With a window of 8 and nothing handed over, folders 0 to 7 can be taken; folder 8 waits
        // until folder 0 is finished.
        changed_.wait(lock, [&] { return quitting_ || next_ >= folders_.size() || next_ < handedOver_ + limits_.window; });
        if (quitting_ || next_ >= folders_.size()) return;
        folder = next_++;
        streams_[folder];
      }
      std::exception_ptr failure;
      try {
        client_.listEach(
            folders_[folder], std::nullopt,
            [&](DriveListPage& page) {
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [&] { return quitting_ || streams_[folder].pages.size() < limits_.pagesAhead; });
              if (quitting_) throw platform::CancellationError();
              streams_[folder].pages.push_back(std::move(page.objects));
              changed_.notify_all();
            },
            stopSource_.get_token());
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (quitting_) return;
      Stream& stream = streams_[folder];
      stream.done = true;
      stream.failure = failure;
      changed_.notify_all();
      // A failed folder ends the listing once its turn comes; fetching more is wasted.
      if (failure) return;
    }
  }

  void quit() {
    // Requested before locking, since registered stop callbacks run inside this call.
    stopSource_.request_stop();
    std::lock_guard lock(mutex_);
    quitting_ = true;
    changed_.notify_all();
  }

  const DriveS3Client& client_;
  const std::vector<std::string>& folders_;
  const DriveSyncListingRelay::Limits limits_;
  std::stop_source stopSource_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, Stream> streams_;
  std::size_t next_ = 0;        // the next folder a fetcher takes
  std::size_t handedOver_ = 0;  // folders handed over in full
  bool quitting_ = false;
};

}  // namespace

void DriveSyncListingRelay::relay(const DriveS3Client& client, const std::vector<std::string>& folders,
                                  const std::function<void(std::vector<DriveObject>&)>& onPage, std::stop_token stop,
                                  Limits limits) {
  if (folders.empty()) return;
  Relay(client, folders, limits).run(onPage, stop);
}

}  // namespace VabeKit
