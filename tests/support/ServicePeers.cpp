#include "support/ServicePeers.h"

#include <unistd.h>

#include "support/ChildProcess.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr char kNode[] = "/usr/bin/node";

fs::path modules() { return sourceDirectory() / "build/peers/service/node_modules"; }

}  // namespace

std::string servicePeersMissing() {
  if (::access(kNode, X_OK) != 0) return "node is not installed";
  for (const char* package : {"@modelcontextprotocol/sdk", "graphql-http", "graphql", "@node-oauth/oauth2-server"}) {
    if (!fs::exists(modules() / package / "package.json"))
      return std::string(package) + " is not installed in " + modules().string() + " (tools/setup.d/service-peers.sh)";
  }
  return {};
}

std::unique_ptr<ServerProcess> startServicePeer(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/env", "NODE_PATH=" + modules().string(), kNode,
                                (sourceDirectory() / "tests/support/peers" / script).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ServerProcess>(argv, "listening on 127.0.0.1:");
}

}  // namespace testsupport
