#pragma once
// Waits for a lock that another process or connection holds (the state
// database's write lock, which every process on the database takes to write),
// as the whole process sees them. A waiter notes each turn of its wait; whoever
// watches a request that makes no progress asks whether such a wait is what
// holds it up, and so tells it from a network that stalls.
#include <chrono>
#include <optional>

namespace platform::LockWaits {

// Notes that a thread of this process waits for such a lock now. A waiter calls
// it at every turn of its wait, at least once every 100 ms while it waits.
void note() noexcept;

// How long the process has been waiting for such a lock without a break, when
// some thread of it waits for one now; none when none does.
std::optional<std::chrono::steady_clock::duration> waitingFor() noexcept;

}  // namespace platform::LockWaits
