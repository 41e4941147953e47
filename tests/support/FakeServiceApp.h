#pragma once
// vabe-app's commands run in process against a fake service: the QM_* environment names
// the service, the browser is a FakeBrowser, and the configuration folder and the
// containers are the test's. Everything is put back when the value goes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeBrowser.h"
#include "support/FakeService.h"

namespace testsupport {

class FakeServiceApp {
 public:
  struct Called {
    int status = 0;
    std::string out, err;
  };

  FakeServiceApp(const FakeService& service, std::filesystem::path configFolder,
                 std::optional<std::filesystem::path> containers = std::nullopt);
  ~FakeServiceApp();
  FakeServiceApp(const FakeServiceApp&) = delete;
  FakeServiceApp& operator=(const FakeServiceApp&) = delete;

  // Runs one command line; waits for the pages the browser opened.
  Called run(const std::vector<std::string>& arguments);
  FakeBrowser& browser() noexcept { return browser_; }

 private:
  std::filesystem::path configFolder_;
  std::optional<std::filesystem::path> containers_;
  FakeBrowser browser_;
};

}  // namespace testsupport
