#pragma once
// A fixture that starts one peer server (ServicePeers.h) for its whole suite, or skips
// every test with the reason the peers cannot run here. `Peer` names the script and its
// arguments:
//   struct McpServer { static constexpr const char* script = "mcp-tool-server.cjs";
//                      static std::vector<std::string> arguments() { return {"token"}; } };
//   class McpPeer : public testsupport::ServicePeerTest<McpServer> {};
#include <gtest/gtest.h>

#include <string>

#include "support/ServicePeers.h"

namespace testsupport {

template <class Peer>
class ServicePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!servicePeersMissing().empty()) return;
    server_ = startServicePeer(Peer::script, Peer::arguments()).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << servicePeersMissing();
  }

  // "http://127.0.0.1:<port>" followed by `path`.
  static std::string peerOrigin(const std::string& path = "") {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  static inline ServerProcess* server_ = nullptr;
};

}  // namespace testsupport
