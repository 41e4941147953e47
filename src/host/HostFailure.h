#pragma once
// What a person reads of a failed request: a plain sentence saying what could
// not be done to which path and why, what they can do about it, and then the
// code the File Provider system would see (or the system's error number).
#include <exception>
#include <string>

namespace host {

// `action` says what was asked, as in "could not <action>": `delete "docs/a.txt"`.
// Without one, the text starts with what happened.
std::string describeFailure(const std::exception_ptr& failure, const std::string& action = "");

}  // namespace host
