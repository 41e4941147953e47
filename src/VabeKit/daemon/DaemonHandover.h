#pragma once
// Whether a daemon that is already running must give way to the one the app
// would run: by semantic version when both versions can be read and differ,
// else by age.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"

namespace VabeKit {

// A version text read by the rules of Semantic Versioning 2.0.0. Build metadata
// is checked while parsing and then dropped: it takes no part in equality or
// precedence.
struct SemanticVersion {
  std::vector<std::int64_t> core;       // major, minor, patch
  std::vector<std::string> prerelease;  // the dot-separated identifiers; empty for a release

  // None when `text` is not a valid version. The text is read as it stands, so
  // surrounding white space makes it invalid.
  static std::optional<SemanticVersion> make(std::string_view text);

  bool operator==(const SemanticVersion&) const = default;
  // Precedence: a prerelease is lower than its release, numeric identifiers
  // compare by value at any length and are lower than alphanumeric ones.
  friend bool operator<(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator>(const SemanticVersion& a, const SemanticVersion& b) { return b < a; }
  friend bool operator<=(const SemanticVersion& a, const SemanticVersion& b) { return !(b < a); }
  friend bool operator>=(const SemanticVersion& a, const SemanticVersion& b) { return !(a < b); }
};

namespace DaemonHandover {

// True when the running daemon (its version text and its start time as ISO 8601
// text) must give way to ours (our version text and the date our daemon was
// written). The daemon's version is read without surrounding white space and
// line breaks; ours is read as it stands. Two readable versions that differ
// decide alone; otherwise the daemon gives way when it started strictly before
// ours was written, and an unreadable start time keeps it.
bool mustGiveWay(std::string_view daemonVersion, std::string_view daemonStartedAt, std::string_view ourVersion,
                 platform::Date writtenAt);

}  // namespace DaemonHandover

}  // namespace VabeKit
