#pragma once
// s3rver, a real S3 server in Node, for peer tests: started on 127.0.0.1 with a
// private data folder and the bucket "docs", stopped when the value goes. It
// is installed by tools/setup.d/s3rver.sh; where it is missing, tests skip.
#include <filesystem>
#include <memory>
#include <string>

#include "VabeKit/client/DriveS3Credentials.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

namespace testsupport {

class S3rverProcess {
 public:
  static std::filesystem::path script();
  static bool installed() { return std::filesystem::exists(script()); }

  S3rverProcess();
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  static VabeKit::DriveS3Credentials credentials() { return {"S3RVER", "S3RVER"}; }

 private:
  TemporaryFolder data_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace testsupport
