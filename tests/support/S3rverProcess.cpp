#include "support/S3rverProcess.h"

#include "support/ChildProcess.h"

namespace testsupport {

std::filesystem::path S3rverProcess::script() {
  return sourceDirectory() / "build/peers/node_modules/s3rver/bin/s3rver.js";
}

S3rverProcess::S3rverProcess() {
  // The legacy provider lets s3rver's continuation tokens (DES) work on
  // current Node; -s keeps its request log quiet.
  server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/node", "--openssl-legacy-provider", script().string(), "-s", "-d",
                               data_.path().string(), "-a", "127.0.0.1", "-p", "0", "--configure-bucket", "docs"},
      "listening on 127.0.0.1:");
}

}  // namespace testsupport
