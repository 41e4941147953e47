#pragma once
// Guards the replacement of an older running daemon by the app's own: one attempt
// at a time, each daemon process considered once, and at most `limit`
// replacements in the replacer's life. The decision, the look-up of the daemon
// running now and the replacement itself come from the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/tasks/MainExecutor.h"

namespace VabeKit {

class DaemonReplacer {
 public:
  static constexpr int limit = 3;

  // The three steps the caller supplies. Each is started on the main thread, may
  // finish on any thread, and gives its answer by calling the function it is
  // handed, once (later calls are ignored). None of them can fail.
  using MustGiveWay = std::function<void(std::function<void(bool mustGiveWay)> answer)>;
  using CurrentPid = std::function<void(std::function<void(std::optional<std::int64_t> pid)> answer)>;
  using Replace = std::function<void(std::function<void()> done)>;

  // The replacer's state lives on `main`, which must outlive every call.
  explicit DaemonReplacer(platform::MainExecutor& main);

  // Replaces the daemon with process id `pid` when it must give way and is still
  // the one running. `finished` gets, on the main thread, true exactly when
  // `replace` ran to its end. A call made while another attempt is under way, for
  // a process id already considered, or after `limit` replacements gets false at
  // once and runs none of its steps.
  void replaceIfOlder(std::int64_t pid, MustGiveWay mustGiveWay, CurrentPid currentPid, Replace replace,
                      std::function<void(bool replaced)> finished);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace VabeKit
