#pragma once
// Status answers a daemon may give, as the JSON of their "result": for tests
// that read them through the control socket and for the app's status command.
#include <nlohmann/json.hpp>

namespace testsupport::DaemonStatusSamples {

// Every required key and nothing more: a daemon not yet vabed, with no providers.
nlohmann::json minimal();
// Every field: a vabed, connected daemon with all six kinds of provider and
// every report filled in.
nlohmann::json full();
// As `full`, with reports the app cannot read whole: a browser-extension report
// with elements it must drop, a keep-awake report that is no object, a machine
// with an empty model, and providers whose fix and limit it does not know.
nlohmann::json brokenReports();

}  // namespace testsupport::DaemonStatusSamples
