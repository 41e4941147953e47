/*
 * Works out the paths, names and identifiers of Drive items as text alone, with no state beyond
 * constant tables. Path splitting drops one trailing slash first, so file and folder paths take
 * the same route. refusalForName judges a new name in its NFC form, which is also what childOf
 * appends to the parent, so the bytes measured are the bytes of the new path. disambiguated looks
 * for a free sibling name by comparing collisionKey results, not names.
 */
#include "VabeKit/model/DriveItemMapper.h"

#include "VabeKit/ControlCharacters.h"
#include "VabeKit/model/DriveText.h"

namespace VabeKit::DriveItemMapper {
namespace {

// Both limits count bytes of the composed UTF-8 text, not characters: 128 two-byte letters make
// 256 bytes and are refused. Under a 1000-byte parent a name may have at most 23 bytes, as 1000 +
// 23 + 1 = 1024.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxPathBytes = 1024;

// The hiddenRoots without their slash. The two lists must stay in step, or a top-level folder
// could be accepted that isShown then hides.
constexpr std::array<std::string_view, 3> kReservedTopLevelNames{"tmp", ".mail", ".fleet"};
constexpr std::array<std::string_view, 4> kClutterNames{".DS_Store", "Thumbs.db", "desktop.ini", ".localized"};
constexpr std::array<std::string_view, 2> kClutterPrefixes{"~$", ".~lock."};

// "/" never occurs inside a multi-byte UTF-8 sequence, so separators are found bytewise.
std::string_view withoutTrailingSlash(std::string_view path) {
  // Only one slash goes: "a//" becomes "a/", so unreachableReason still finds the empty part.
  return path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
}

}  // namespace

bool isShown(std::string_view path) {
  if (path.empty()) return false;
  // The roots include their slash, so "tmp/a" is hidden while "tmpfile" is not.
  for (std::string_view hidden : hiddenRoots)
    if (path.starts_with(hidden)) return false;
  return true;
}

bool isFolderPath(std::string_view path) { return path.ends_with('/'); }

std::optional<std::string> unreachableReason(std::string_view key) {
  // A NUL is valid UTF-8, so the next test would let it through.
  if (key.find('\0') != std::string_view::npos) return "a NUL character";
  if (!DriveText::isValidUtf8(key)) return std::string(notUtf8Reason);
  const std::string_view parts = withoutTrailingSlash(key);
  for (std::size_t start = 0;;) {
    const std::size_t slash = parts.find('/', start);
    const std::string_view part = parts.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty()) return "an empty path part";
    if (part == "." || part == "..") return "a \".\" or \"..\" path part";
    if (slash == std::string_view::npos) return std::nullopt;
    // At most parts.size(), where substr still gives an empty part instead of throwing.
    start = slash + 1;
  }
}

std::string parentOf(std::string_view path) {
  const std::string_view rest = withoutTrailingSlash(path);
  const std::size_t slash = rest.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rest.substr(0, slash + 1));
}

std::string nameOf(std::string_view path) {
  const std::string_view rest = withoutTrailingSlash(path);
  const std::size_t slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

std::vector<std::string> ancestorsOf(std::string_view path) {
  std::vector<std::string> out;
  // parentOf keeps the final slash and each result is shorter, so it can be fed back until it is
  // empty: "a/b/c.txt" gives "a/b/", then "a/".
  for (std::string current = parentOf(path); !current.empty(); current = parentOf(current)) out.push_back(current);
  return {out.rbegin(), out.rend()};
}

std::string childOf(std::string_view parent, std::string_view name, bool folder) {
  // No separator is added: a parent other than the root must already end with "/".
  std::string out(parent);
  out += DriveText::nfc(name);
  if (folder) out += '/';
  return out;
}

std::string rebase(std::string_view path, std::string_view from, std::string_view to) {
  // The matched length can differ from from.size(): an accented "é" is two bytes composed and
  // three decomposed.
  const std::optional<std::string_view> rest = DriveText::afterEquivalentPrefix(path, from);
  if (!rest) return std::string(path);
  std::string out(to);
  out += *rest;
  return out;
}

std::optional<std::string> refusalForName(std::string_view name, std::string_view parent) {
  // Ill-formed bytes have no NFC form: composing would turn them into U+FFFD, so that
  // names with different bytes would all become one.
  if (!DriveText::isValidUtf8(name)) return std::string(notUtf8Reason);
  // Names are mostly ASCII: for them one pass over the bytes, without ICU, finds slashes and controls.
  const bool ascii = DriveText::isAscii(name);
  // Declared out here because n becomes a view into it and is read until the end.
  std::string composed;
  std::string_view n = name;
  if (!ascii) n = composed = DriveText::nfc(name);
  // Must come before the tests of the first and last character, which need a non-empty name.
  if (n.empty() || n == "." || n == "..") return "not a file name";

  // A backslash is a slash to the Drive's clients, so it is refused as one.
  bool slash = false, invisible = false, spaceAtEnds = false;
  if (ascii) {
    for (char c : n) {
      slash |= c == '/' || c == '\\';
      invisible |= isControlOrInvisible(static_cast<unsigned char>(c));
    }
    spaceAtEnds = DriveText::isWhitespaceOrNewline(static_cast<unsigned char>(n.front())) ||
                  DriveText::isWhitespaceOrNewline(static_cast<unsigned char>(n.back()));
  } else {
    slash = n.find_first_of("/\\") != std::string_view::npos;
    spaceAtEnds = DriveText::isWhitespaceOrNewline(*DriveText::firstScalar(n)) ||
                  DriveText::isWhitespaceOrNewline(*DriveText::lastScalar(n));
    invisible = DriveText::containsScalar(n, isControlOrInvisible);
  }
  // Both branches only set flags, so a name with several faults gets the same reason whichever
  // branch ran.
  if (slash) return "slashes are not allowed in Drive names";
  if (spaceAtEnds) return "Drive names cannot start or end with a space";
  if (invisible) return "control or invisible characters";
  if (n.size() > kMaxNameBytes) return "longer than 255 bytes";
  // The extra byte leaves room for the "/" of a folder path.
  if (parent.size() + n.size() + 1 > kMaxPathBytes) return "the path is longer than 1024 bytes";
  if (parent.empty()) {
    for (std::string_view reserved : kReservedTopLevelNames)
      if (n == reserved) return "a name the Drive keeps for itself";
  }
  if (isLocalClutter(n)) return "kept on this Mac only";
  return std::nullopt;
}

std::string collisionKey(std::string_view name) {
  if (DriveText::isAscii(name)) return DriveText::caseFold(name);  // ASCII is already in NFC
  return DriveText::caseFold(DriveText::nfc(name));
}

std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "archive.tar.gz" splits into "archive.tar" and ".gz". Both views point into the caller's text.
  if (dot == std::string_view::npos || dot == 0) return {name, std::string_view()};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string disambiguated(std::string_view name, const std::function<bool(const std::string& key)>& isTaken) {
  if (!isTaken(collisionKey(name))) return std::string(name);
  const auto [base, extension] = splitExtension(name);
  // Ends only once isTaken answers false. An existing number is not read: a taken "a (2).txt" is
  // next tried as "a (2) (2).txt".
  for (unsigned long n = 2;; ++n) {
    std::string candidate(base);
    candidate += " (";
    candidate += std::to_string(n);
    candidate += ')';
    candidate += extension;
    if (!isTaken(collisionKey(candidate))) return candidate;
  }
}

// The set must hold collisionKey results: a raw "Report.txt" in it would never match the folded
// key.
std::string disambiguated(std::string_view name, const std::unordered_set<std::string>& takenKeys) {
  return disambiguated(name, [&](const std::string& key) { return takenKeys.contains(key); });
}

std::string mintedIdentifierFor(std::string_view path) {
  std::string out(isFolderPath(path) ? "dir:" : "file:");
  out += path;
  return out;
}

std::optional<std::string> mintedPathOf(std::string_view identifier) {
  // The size test rejects a bare "file:", which is what the root's empty path mints.
  if (identifier.starts_with("file:") && identifier.size() > 5 && !identifier.ends_with('/'))
    return std::string(identifier.substr(5));
  // Six characters is the least, as in "dir:a/"; "dir:/" names no folder.
  if (identifier.starts_with("dir:") && identifier.size() > 5 && identifier.ends_with('/'))
    return std::string(identifier.substr(4));
  return std::nullopt;
}

bool isLocalClutter(std::string_view name) {
  // In NFC, text canonically equivalent to these ASCII constants holds their exact bytes.
  std::string composed;
  std::string_view n = name;
  if (!DriveText::isAscii(name)) n = composed = DriveText::nfc(name);
  for (std::string_view clutter : kClutterNames)
    if (n == clutter) return true;
  for (std::string_view prefix : kClutterPrefixes) {
    // The prefix must also end on a character boundary ("~$" + a combining mark is not "~$").
    if (n.starts_with(prefix) && DriveText::hasEquivalentPrefix(n, prefix)) return true;
  }
  return false;
}

}  // namespace VabeKit::DriveItemMapper
