/*
 * A mutex-guarded first-in, first-out job queue: post appends from the calling thread, and runOne,
 * which drain repeats, takes the oldest job off and runs it.
 */
#include "platform/tasks/MainExecutor.h"

namespace platform {

void QueuedMainExecutor::post(std::function<void()> job) {
  std::lock_guard guard(lock_);
  jobs_.push_back(std::move(job));
}

bool QueuedMainExecutor::runOne() {
  std::function<void()> job;
  {
    std::lock_guard guard(lock_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  job();  // outside the lock: a job may post more
  return true;
}

// A job that posts another each time it runs keeps this from returning.
std::size_t QueuedMainExecutor::drain() {
  std::size_t ran = 0;
  while (runOne()) ++ran;
  return ran;
}

std::size_t QueuedMainExecutor::waiting() const {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

}  // namespace platform
