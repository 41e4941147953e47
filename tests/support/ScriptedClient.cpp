#include "support/ScriptedClient.h"

#include <stdexcept>

#include "VabeKit/client/DriveFeed.h"

namespace testsupport {
namespace {

platform::URL parsedEndpoint(const std::string& text) {
  auto url = platform::URL::make(text);
  if (!url) throw std::invalid_argument("not a URL: " + text);
  return *url;
}

}  // namespace

ScriptedClient::ScriptedClient(std::string endpoint, std::string bucket, std::int64_t partSize)
    : client(VabeKit::DriveS3Config(parsedEndpoint(endpoint), {"AKIDEXAMPLE", "scripted-secret"},
                                    std::move(bucket), "auto"),
             transport, std::make_shared<VabeKit::DriveChangesJSON>(), partSize,
             [] { return platform::dateFromSeconds(kScriptedClockSeconds); }) {}

}  // namespace testsupport
