#pragma once
// A client over a scripted transport, for tests of what the client sends and
// how it reads answers.
#include <memory>
#include <string>

#include "VabeKit/client/DriveS3Client.h"
#include "support/ScriptedTransport.h"

namespace testsupport {

// 2025-03-07T09:05:00Z, the signing time of every scripted request.
inline constexpr double kScriptedClockSeconds = 1741338300;

struct ScriptedClient {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  VabeKit::DriveS3Client client;

  explicit ScriptedClient(std::string endpoint = "https://drive.example.com/s3", std::string bucket = "docs",
                          std::int64_t partSize = 64);
};

}  // namespace testsupport
