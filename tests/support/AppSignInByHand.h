#pragma once
// `vabe-app sign in` as a process of its own against a FakeService, with $BROWSER set to
// a program the test made. Once that program has left a file behind (what it was handed),
// the user opens the page that file names, in a FakeBrowser, and the sign-in can end.
#include <filesystem>
#include <functional>
#include <string>

#include "support/ChildProcess.h"
#include "support/FakeService.h"

namespace testsupport {

struct SignInByHand {
  ProgramResult result;
  std::string handed;  // the file's contents
};

// `pageIn` gives the page to open from the file's contents. Throws std::runtime_error when
// vabe-app ends before the file is there, the file does not come within a minute, it names
// no page, or the sign-in goes on a minute after the page was opened; vabe-app is then
// ended as Ctrl-C ends it, so that the test fails within a minute or two, not at the
// sign-in's own limit.
SignInByHand signInByHand(const FakeService& service, const std::filesystem::path& configFolder,
                          const std::string& browser, const std::filesystem::path& handed,
                          const std::function<std::string(const std::string&)>& pageIn);

}  // namespace testsupport
