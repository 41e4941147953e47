#include "VabeKit/daemon/DaemonReplacer.h"

#include <atomic>
#include <set>
#include <type_traits>
#include <utility>

namespace VabeKit {

// Read and written only by jobs on the main executor, so it needs no lock.
// Every posted job holds it, so a replacer dropped mid-attempt leaves no
// dangling state behind.
struct DaemonReplacer::State {
  explicit State(platform::MainExecutor& main) : main(main) {}
  platform::MainExecutor& main;
  bool busy = false;
  std::set<std::int64_t> decided;  // process ids an attempt has started for
  int stopped = 0;                 // replacements started
};

namespace {

// An answer function that hops back to the main executor before going on, and
// that lets only its first call through.
template <class... Args>
std::function<void(Args...)> onMain(platform::MainExecutor& main,
                                    std::type_identity_t<std::function<void(Args...)>> next) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&main, answered, next = std::move(next)](Args... args) {
    if (answered->exchange(true)) return;
    main.post([next, args...] { next(args...); });
  };
}

}  // namespace

DaemonReplacer::DaemonReplacer(platform::MainExecutor& main) : state_(std::make_shared<State>(main)) {}

void DaemonReplacer::replaceIfOlder(std::int64_t pid, MustGiveWay mustGiveWay, CurrentPid currentPid, Replace replace,
                                    std::function<void(bool)> finished) {
  auto state = state_;
  state->main.post([state, pid, mustGiveWay = std::move(mustGiveWay), currentPid = std::move(currentPid),
                    replace = std::move(replace), finished = std::move(finished)]() mutable {
    if (state->busy || state->decided.contains(pid) || state->stopped >= limit) {
      finished(false);
      return;
    }
    state->busy = true;
    state->decided.insert(pid);
    auto end = [state, finished](bool replaced) {
      state->busy = false;
      finished(replaced);
    };
    mustGiveWay(onMain<bool>(state->main, [state, pid, currentPid, replace, end](bool givesWay) {
      if (!givesWay) return end(false);
      currentPid(onMain<std::optional<std::int64_t>>(state->main, [state, pid, replace, end](auto running) {
        if (running != pid) return end(false);
        ++state->stopped;  // counted when it starts, whatever comes of it
        replace(onMain<>(state->main, [end] { end(true); }));
      }));
    }));
  });
}

}  // namespace VabeKit
