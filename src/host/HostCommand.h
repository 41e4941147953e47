#pragma once
// The host's command line: options, one command, and what the user sees of a
// failure. `vabe-drive-host` is this function over its arguments.
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "host/HostFailure.h"

namespace host {

// The exit status of a run the user interrupted with Ctrl-C.
inline constexpr int interruptedStatus = 130;
// The exit status of a put that is done, but left bytes in a conflicted copy
// beside a newer version on the Drive rather than where it was asked to put them.
inline constexpr int conflictedCopyStatus = 3;

// Runs one command; gives the exit status: 0 done, 1 failed, 2 not understood,
// `conflictedCopyStatus` for a put whose bytes (some of them) went into a
// conflicted copy, `interruptedStatus` when the interrupt `stop` cancelled it. A long fetch or
// upload draws its live progress on `terminal`, when there is one. `again` is a second
// interrupt, which ends what the command still waits for after the first.
int runHostCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   std::stop_token stop = {}, std::ostream* terminal = nullptr, std::stop_token again = {});

// How the command line reads.
std::string hostUsage();
// How one command reads (`help COMMAND`); the whole usage for a name that is no command.
std::string commandUsage(const std::string& name);

}  // namespace host
