/*
 * Names fetch temporaries and recognises them again through a key kept in a file. The constructor
 * loads that key or creates it, and every tag is computed from it together with an inode number.
 * Naming and recognition share the same tag computation, so a name matches only the inode it was
 * made for. The rules are handed as callbacks to the locked-entry code, which the sweep also runs
 * on.
 */
#include "host/FetchTemporaries.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/foundation/UUID.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMark = ".vabe-";
constexpr std::string_view kEnd = ".part";
constexpr std::size_t kTagLength = 16;  // as platform::entryMark gives it
// "." in front, then the mark, the tag and the end.
constexpr std::size_t kAround = 1 + kMark.size() + kTagLength + kEnd.size();
// Where the file system cannot make unnamed files, a temporary waits under
// ".vabe-fetch-<pid>.<start>-XXXXXX-MARK" until it is locked, MARK being keyed
// as the tag is.
const std::string kProvisionalStem = "vabe-fetch-";

// An absent key file and an empty one both give "", which the constructor takes as no key yet.
std::string readKey(const fs::path& keyFile) {
  const auto bytes = platform::readFileIfPresent(keyFile);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string shortened(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The byte at `end` is the first one dropped; while it continues a character, the cut moves
  // back. With "aé" (3 bytes) and limit 2, it lands on 1 and leaves "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

FetchTemporaryNames::FetchTemporaryNames(fs::path keyFile) {
  key_ = readKey(keyFile);
  if (!key_.empty()) return;
  // The first host makes it; of two at once, the one linked first stands.
  const std::string made = platform::newUUIDString() + platform::newUUIDString();
  platform::createDirectoriesOwnerOnly(keyFile.parent_path());
  const fs::path side = keyFile.string() + "." + platform::newUUIDString();
  platform::writeFileAtomicallyOwnerOnly({reinterpret_cast<const std::uint8_t*>(made.data()), made.size()}, side);
  // link() fails when the name exists instead of replacing it, and the side file is already
  // written in full, so no host reads half a key.
  const bool linked = ::link(side.c_str(), keyFile.c_str()) == 0;
  // Saved at once, since the unlink may overwrite errno.
  const int error = errno;
  ::unlink(side.c_str());
  if (!linked && error != EEXIST)
    throw fs::filesystem_error("cannot keep the key of fetch temporaries", keyFile, std::error_code(error, std::generic_category()));
  // Read back rather than taken from `made`: a host that lost the race must use the winner's key.
  key_ = readKey(keyFile);
  if (key_.empty())
    throw fs::filesystem_error("cannot read the key of fetch temporaries", keyFile, std::make_error_code(std::errc::io_error));
}

std::string FetchTemporaryNames::tagFor(ino_t inode) const {
  return platform::entryMark(key_, "fetch temporary " + std::to_string(inode));
}

std::string FetchTemporaryNames::nameFor(const std::string& destinationName, ino_t inode, std::size_t nameMax) const {
  // The fixed parts take 28 bytes, so a limit of 255 leaves 227 for the name; the test keeps the
  // unsigned subtraction from wrapping.
  const std::size_t room = nameMax > kAround ? nameMax - kAround : 0;
  return "." + shortened(destinationName, room) + std::string(kMark) + tagFor(inode) + std::string(kEnd);
}

bool FetchTemporaryNames::isTemporary(const std::string& name, const struct stat& found) const {
  if (name.size() < kAround || name.front() != '.' || !name.ends_with(kEnd)) return false;
  const std::string_view marked = std::string_view(name).substr(name.size() - kAround + 1);
  if (!marked.starts_with(kMark)) return false;
  return marked.substr(kMark.size(), kTagLength) == tagFor(found.st_ino);
}

platform::LockedEntryNames FetchTemporaryNames::forDestination(const fs::path& destination, std::size_t nameMax) const {
  const std::string destinationName = destination.filename().string();
  // The callbacks hold `this`, so this object must outlive the returned value.
  return {.kind = platform::EntryKind::file,
          .stem = kProvisionalStem,
          .finalName = [this, destinationName, nameMax](const std::string&, const struct stat& made) {
            return nameFor(destinationName, made.st_ino, nameMax);
          },
          .isFinalName = [this](const std::string& name, const struct stat& found) { return isTemporary(name, found); },
          .mark = [this](const std::string& text) { return platform::entryMark(key_, text); }};
}

std::size_t longestNameIn(const fs::path& folder) {
  errno = 0;
  // -1 means either an error or no limit; both fall back to 255.
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::size_t sweepLeftFetchTemporaries(const fs::path& folder, const FetchTemporaryNames& names) noexcept {
  try {
    return platform::sweepLockedEntries(folder, names.forSweep());
  } catch (...) {
    return 0;
  }
}

}  // namespace host
