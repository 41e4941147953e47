#pragma once
// The host's command line: options, one command, and what the user sees of a
// failure. `vabe-drive-host` is this function over its arguments.
#include <exception>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

namespace host {

// Runs one command; gives the exit status: 0 done, 1 failed, 2 not understood,
// 130 interrupted. `stop` is the interrupt: `put -r` cancels what it has in
// flight; under the other commands it ends the process at once, as it always did.
int runHostCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   std::stop_token stop = {});

// What a person reads of a failure: its text, the domain and code of a
// platform error, and a hint where the user can do something about it.
std::string describeFailure(const std::exception_ptr& failure);

// How the command line reads.
std::string hostUsage();

}  // namespace host
