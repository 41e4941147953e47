#pragma once
// A process of this test's that has run, ended and been reaped: what a record left by
// a process that is gone names, for tests that tell such records from live ones.
#include <sys/types.h>

#include <string>

namespace testsupport {

// The id of such a process; -1 when none could be started.
pid_t endedProcessId();

// Such a process's identity as it told it itself while it ran (its id and start
// time); "" when none could be started or it told nothing.
std::string endedProcessIdentity();

}  // namespace testsupport
