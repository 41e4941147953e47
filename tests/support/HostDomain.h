#pragma once
// A Drive domain as the Mac app leaves it for the host: "org_1/docs", with its
// domain.json and credential.json in an app-group container under a folder of
// the caller's, pointing at an endpoint; and the host's command lines run over
// it in process, as a user would type them.
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "VabeKit/client/DriveS3Credentials.h"

namespace testsupport {

struct HostCommandRun {
  int status;
  std::string out, err;
};

class HostDomain {
 public:
  // Points the process's app-group containers at `folder`/containers until the value goes away.
  HostDomain(const std::string& endpoint, const VabeKit::DriveS3Credentials& credentials,
             const std::filesystem::path& folder);
  ~HostDomain();
  HostDomain(const HostDomain&) = delete;
  HostDomain& operator=(const HostDomain&) = delete;

  const std::filesystem::path& containers() const { return containers_; }
  const std::filesystem::path& container() const { return container_; }
  // The host's own state file for the domain.
  std::filesystem::path stateFile() const;

  // `vabe-drive-host --containers ... --domain org_1/docs [options] COMMAND...`; `stop` is the
  // interrupt the command watches.
  HostCommandRun run(const std::vector<std::string>& command, std::stop_token stop = {},
                     const std::vector<std::string>& options = {"--timeout", "60"}) const;

 private:
  std::filesystem::path containers_;
  std::filesystem::path container_;
};

}  // namespace testsupport
