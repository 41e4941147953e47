/*
 * Parses version texts, orders them by precedence, and uses that order to decide whether a running
 * daemon yields. SemanticVersion::make rejects malformed identifiers first, and operator< relies
 * on that when it classes identifiers as numeric or not. mustGiveWay compares versions first and
 * falls back to start time against write time.
 */
#include "VabeKit/daemon/DaemonHandover.h"

#include <algorithm>
#include <charconv>

#include "VabeKit/TextLines.h"
#include "VabeKit/model/DriveDigest.h"

namespace VabeKit {

namespace {

// Pieces of `text` between every `separator`, empty pieces kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The pieces are views into `text`, so they must not outlive it. "1..2" gives "1", "", "2", and
  // an empty text gives one empty piece, which lets callers reject stray dots.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text as well, so callers rule that out first.
bool isNumeric(std::string_view identifier) { return std::all_of(identifier.begin(), identifier.end(), isDigit); }

// Non-empty, and only ASCII letters, digits and "-".
bool isIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  return std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A lone "0" is allowed; "01" is not.
bool hasLeadingZero(std::string_view number) { return number.size() > 1 && number[0] == '0'; }

std::optional<std::int64_t> coreNumber(std::string_view piece) {
  // The digit check also keeps out "-1", which from_chars would accept.
  if (piece.empty() || !isNumeric(piece) || hasLeadingZero(piece)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;  // beyond 64 bits
  return value;
}

// Numeric identifiers by value at any length: without leading zeros, a longer one
// is larger, and equal lengths compare as text.
bool numericLess(std::string_view a, std::string_view b) {
  const auto trimmed = [](std::string_view n) {
    const std::size_t first = n.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : n.substr(first);
  };
  a = trimmed(a);
  b = trimmed(b);
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::make(std::string_view text) {
  // Build metadata is cut off before the search for "-", because it may contain one itself: in
  // "1.0.0+a-b" the dash starts no prerelease.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view piece : split(text.substr(plus + 1), '.'))
      if (!isIdentifier(piece)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view coreText = text;
  std::optional<std::string_view> prereleaseText;
  // Only the first dash splits, so "1.0.0-rc-1" has the single prerelease identifier "rc-1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    coreText = text.substr(0, dash);
    prereleaseText = text.substr(dash + 1);
  }
  SemanticVersion version;
  const auto corePieces = split(coreText, '.');
  if (corePieces.size() != 3) return std::nullopt;
  for (std::string_view piece : corePieces) {
    const auto number = coreNumber(piece);
    if (!number) return std::nullopt;
    version.core.push_back(*number);
  }
  if (prereleaseText) {
    for (std::string_view piece : split(*prereleaseText, '.')) {
      // "1.0.0-" fails here through its one empty piece. "01" fails too, but "0a" passes because
      // it is not numeric.
      if (!isIdentifier(piece) || (isNumeric(piece) && hasLeadingZero(piece))) return std::nullopt;
      version.prerelease.emplace_back(piece);
    }
  }
  return version;
}

bool operator<(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.core != b.core) return a.core < b.core;
  // The cores are equal from here on. A release is never below the other side, whether that is a
  // release or a prerelease.
  if (a.prerelease.empty()) return false;
  if (b.prerelease.empty()) return true;
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    if (x == y) continue;
    const bool xNumeric = isNumeric(x), yNumeric = isNumeric(y);
    if (xNumeric && yNumeric) return numericLess(x, y);
    if (xNumeric) return true;
    if (yNumeric) return false;
    return x < y;  // byte order is ASCII order, a proper prefix first
  }
  // All shared identifiers match, so the shorter list is lower: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.prerelease.size() < b.prerelease.size();
}

bool DaemonHandover::mustGiveWay(std::string_view daemonVersion, std::string_view daemonStartedAt,
                                 std::string_view ourVersion, platform::Date writtenAt) {
  const auto theirs = SemanticVersion::make(trimmingWhitespaceAndNewlines(daemonVersion));
  const auto ours = SemanticVersion::make(ourVersion);
  // "1.2.0+a" and "1.2.0+b" count as equal, so they are decided by age below.
  if (theirs && ours && *theirs != *ours) return *theirs < *ours;
  const auto startedAt = ISO8601::parse(daemonStartedAt);
  return startedAt && *startedAt < writtenAt;
}

}  // namespace VabeKit
