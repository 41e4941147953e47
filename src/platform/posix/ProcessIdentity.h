#pragma once
// Who a process is, in a form that outlives it: its id together with the
// moment it started, so that an id the system hands out again later never
// passes for the process that used it first.
#include <string>

namespace platform {

// This process: "<pid>:<start time in clock ticks since boot>".
std::string currentProcessIdentity();

// Whether the process an identity names still runs: the one helper every owner
// check goes through (item claims, listings, uploads, work folders, a fetch's
// temporaries). A bare "<pid>", as older names and rows hold, or an identity
// whose start time its process could not read ("<pid>:?"), is told by its id
// alone. An identity that cannot be read counts as running, so that nothing of
// a live process is taken for left over.
bool isProcessRunning(const std::string& identity);

// The process an identity names, as a person finds it: "vabe-drive-host, pid 1234"
// while it runs, "pid 1234" when its name cannot be read, "" for no identity.
std::string processShownAs(const std::string& identity);

}  // namespace platform
