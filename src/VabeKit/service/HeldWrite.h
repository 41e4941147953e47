#pragma once
// Writes the service holds until an owner of the organization approves them: linking
// this Mac as a device, and an owner's pause or resume of a device.
//
// A held write is answered with a GraphQL error whose extensions carry the reason
// "approval_pending" and an approval id. `answerTo` sends a write and, when it is held,
// tells the app it is waiting, then waits on the approval by calling the tool
// "manage__approval_wait" until it is decided; an approved and executed write gives the
// write's own answer, as if the first request had answered with it. Everything else
// ends in a thrown `Refusal` with a text for the user.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"
#include "VabeKit/Error.h"
#include "VabeKit/service/GraphSend.h"

namespace VabeKit::HeldWrite {

// The action that was held.
enum class Act {
  vabe,    // linking this Mac to an organization (device registration)
  pause,   // pausing a device as its owner
  resume,  // resuming a device as its owner
};

// "Waiting for approval to vabe this Mac…" and the like, for the app to show while
// it waits.
std::string waitingLine(Act act);

// The error of a held write that is denied, expires, loses its answer or fails.
class Refusal : public Error {
 public:
  // Why the held write did not go through.
  struct Reason {
    enum class Kind {
      denied,      // `by` (who decided) and `reason` (theirs), each when given
      failed,      // `text`, for the user
      expired,
      answerLost,  // approved and carried out, but the write's answer did not arrive
    };

    Kind kind = Kind::failed;
    std::optional<std::string> by;
    std::optional<std::string> reason;
    std::string text;

    static Reason denied(std::optional<std::string> by, std::optional<std::string> reason) {
      return {Kind::denied, std::move(by), std::move(reason), {}};
    }
    static Reason failed(std::string text) { return {Kind::failed, {}, {}, std::move(text)}; }
    static Reason expired() { return {Kind::expired, {}, {}, {}}; }
    static Reason answerLost() { return {Kind::answerLost, {}, {}, {}}; }

    bool operator==(const Reason&) const = default;
  };

  Refusal(Act act, Reason reason);

  Act act() const noexcept { return act_; }
  const Reason& reason() const noexcept { return reason_; }
  bool operator==(const Refusal& other) const { return act_ == other.act_ && reason_ == other.reason_; }

 private:
  Act act_;
  Reason reason_;
};

// The reading of one approval-wait answer.
struct Step {
  enum class Kind {
    done,       // `bytes`: the held write's own answer
    transient,  // `text`: a failure worth another try
    refused,    // `reason`: the wait is over without an answer
    pending,    // not decided yet
  };

  Kind kind = Kind::pending;
  Data bytes;
  std::string text;
  Refusal::Reason reason;

  static Step done(Data bytes) { return {Kind::done, std::move(bytes), {}, {}}; }
  static Step transient(std::string text) { return {Kind::transient, {}, std::move(text), {}}; }
  static Step refused(Refusal::Reason reason) { return {Kind::refused, {}, {}, std::move(reason)}; }
  static Step pending() { return {}; }

  bool operator==(const Step&) const = default;
};

// How the wait spaces its calls: the clock it reads and the pause it takes. A pause
// throws platform::CancellationError when `token` is stopped before it ends.
struct Pacing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::duration<double> duration, std::stop_token token)> pause;

  // The steady clock and a real sleep.
  static Pacing real();
};

// The answer to a write: its status and body.
struct WriteAnswer {
  int status = 0;
  Data body;

  bool operator==(const WriteAnswer&) const = default;
};

// The approval id of a held answer: the first of its GraphQL errors (a non-empty array
// of objects) has extensions whose "reason" is "approval_pending" and whose "approvalId"
// is a non-empty text. The status plays no part. None otherwise.
std::optional<std::string> heldCardIn(const Data& body);

// Reads one answer of the tool "manage__approval_wait". Never fails.
Step read(int status, const std::optional<std::string>& contentType, const Data& body);

// Sends `request`, a GraphQL write. When its answer is not held, gives that answer's
// status and body. When it is held, calls `waiting` once with `act`, waits on the
// approval (`waitOn`) and gives status 200 with the executed write's answer. The first
// send's error passes out unchanged; the wait throws Refusal or CancellationError.
WriteAnswer answerTo(const platform::URLRequest& request, Act act, std::string_view apiUrl,
                     std::string_view accessToken, const std::function<void(Act)>& waiting,
                     const SendOperation& send, const Pacing& pacing, std::stop_token token);
WriteAnswer answerTo(const platform::URLRequest& request, Act act, std::string_view apiUrl,
                     std::string_view accessToken, const std::function<void(Act)>& waiting,
                     const SendOperation& send, std::stop_token token);

// Calls "manage__approval_wait" for `approvalId` until the approval is decided and gives
// the executed write's answer. A pending answer resets the count of transient failures;
// one that came back within a second is followed by a one-second pause, so a service
// that answers at once is not called in a tight loop. A transient failure (a thrown
// send, a status of 500 or more, an unreachable coordinator or database) is tried again
// after a one-second pause, three times in a row at most. Throws Refusal, and
// platform::CancellationError as soon as `token` is stopped.
Data waitOn(std::string_view approvalId, Act act, std::string_view apiUrl, std::string_view accessToken,
            const SendOperation& send, const Pacing& pacing, std::stop_token token);
Data waitOn(std::string_view approvalId, Act act, std::string_view apiUrl, std::string_view accessToken,
            const SendOperation& send, std::stop_token token);

}  // namespace VabeKit::HeldWrite
