#pragma once
// Fetches the full listings of several folders at once on threads of its own
// and hands their pages to the caller in listing order: every page of the
// first folder, then of the second, and so on. The store is written while the
// next pages are on their way, and memory stays flat: at most `window` folders
// are fetched ahead of the one being handed over, each holding at most
// `pagesAhead` pages.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "VabeKit/client/DriveS3Client.h"

namespace VabeKit {

class DriveSyncListingRelay {
 public:
  struct Limits {
    std::size_t fetchers = 4;     // folders fetched at once
    std::size_t window = 8;       // folders that may be fetched ahead of the one handed over
    std::size_t pagesAhead = 4;   // pages a folder may hold before its fetcher waits
  };

  // Hands every page of `folders`, listed in full, to `onPage` on the calling
  // thread, folder after folder. The first failure, a fetcher's or `onPage`'s,
  // stops every fetcher and is thrown once they have all ended; a fetcher's
  // failure is thrown where its folder's turn comes, after the pages before it.
  static void relay(const DriveS3Client& client, const std::vector<std::string>& folders,
                    const std::function<void(std::vector<DriveObject>&)>& onPage, std::stop_token stop,
                    Limits limits);
  static void relay(const DriveS3Client& client, const std::vector<std::string>& folders,
                    const std::function<void(std::vector<DriveObject>&)>& onPage, std::stop_token stop) {
    relay(client, folders, onPage, stop, Limits{});
  }
};

}  // namespace VabeKit
