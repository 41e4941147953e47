#pragma once
// A continuation: how a blocking call waits for callback-style work.
//
// The waiter takes the future, hands the continuation (or copies of it) to the callback
// side and waits. The first resume decides the outcome; later ones are ignored. When every
// copy is dropped without a resume, the waiter gets std::future_error (broken promise)
// instead of waiting forever.
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <class T>
class Continuation {
 public:
  Continuation() : state_(std::make_shared<State>()) {}

  // The outcome; take it once, before handing the continuation on.
  std::future<T> future() { return state_->promise.get_future(); }

  // Each gives true when it was the first resume, false when the outcome was already decided.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool resumeReturning(U value) const {
    if (!claim()) return false;
    state_->promise.set_value(std::move(value));
    return true;
  }
  bool resume() const
    requires std::is_void_v<T>
  {
    if (!claim()) return false;
    state_->promise.set_value();
    return true;
  }
  bool resumeThrowing(std::exception_ptr error) const {
    if (!claim()) return false;
    state_->promise.set_exception(std::move(error));
    return true;
  }
  template <class E>
  bool resumeThrowing(E error) const {
    return resumeThrowing(std::make_exception_ptr(std::move(error)));
  }

 private:
  struct State {
    std::promise<T> promise;
    std::atomic<bool> resumed{false};
  };
  bool claim() const { return !state_->resumed.exchange(true); }

  std::shared_ptr<State> state_;
};

// Runs `start(continuation)`, then waits until the work it started resumes the continuation;
// gives the value or throws the error it was resumed with.
template <class T, class F>
T withContinuation(F&& start) {
  Continuation<T> continuation;
  auto outcome = continuation.future();
  std::forward<F>(start)(std::move(continuation));
  return outcome.get();
}

}  // namespace platform
