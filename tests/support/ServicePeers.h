#pragma once
// The outside servers the app side's peer tests talk to: small Node programs under
// tests/support/peers/, run on the packages tools/setup.d/service-peers.sh installs into
// build/peers/service. Each prints "listening on 127.0.0.1:<port>".
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ServerProcess.h"

namespace testsupport {

// Why the peers cannot run here (no node, packages not installed), or "" when they can.
std::string servicePeersMissing();

// Starts tests/support/peers/<script> with `arguments`, on 127.0.0.1 at an ephemeral port.
std::unique_ptr<ServerProcess> startServicePeer(const std::string& script, const std::vector<std::string>& arguments);

}  // namespace testsupport
