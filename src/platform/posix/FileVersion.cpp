/*
 * Reduces what stat reports about a file to a plain value, and puts into words how two such values
 * differ. Looks by descriptor and by path go through the same conversion, so their results compare
 * field by field. A reader keeps the version it started from and later checks it against both the
 * path and its open descriptor; the phrase that comes back can serve as the cause in the
 * exception.
 */
#include "platform/posix/FileVersion.h"

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

std::int64_t nanosecondsOf(const struct timespec& time) noexcept {
  // Widened before multiplying, so the product is 64-bit whatever the width of time_t: 2 s and 5
  // ns give 2'000'000'005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

}  // namespace

FileVersion FileVersion::of(const struct stat& attributes) noexcept {
  return {static_cast<std::uint64_t>(attributes.st_dev), static_cast<std::uint64_t>(attributes.st_ino),
          static_cast<std::int64_t>(attributes.st_size), nanosecondsOf(attributes.st_mtim),
          nanosecondsOf(attributes.st_ctim)};
}

FileVersion FileVersion::ofOpen(int fd) {
  struct stat attributes {};
  if (::fstat(fd, &attributes) != 0) throw std::system_error(errno, std::generic_category(), "cannot look at the file");
  return of(attributes);
}

FileVersion FileVersion::at(const std::filesystem::path& file) {
  struct stat attributes {};
  if (::stat(file.c_str(), &attributes) != 0)
    throw std::filesystem::filesystem_error("cannot read the attributes of the file", file,
                                            std::error_code(errno, std::generic_category()));
  return of(attributes);
}

std::string FileVersion::changeTo(const FileVersion& later) const {
  // Identity comes before size: the sizes of two different files say nothing about growth.
  if (!sameFileAs(later)) return "another file took its place";
  if (later.size > size) return "it grew from " + std::to_string(size) + " to " + std::to_string(later.size) + " bytes";
  if (later.size < size) return "it shrank from " + std::to_string(size) + " to " + std::to_string(later.size) + " bytes";
  // Sizes are equal here, so the caller must already know that the versions differ.
  return "it was written to";
}

std::optional<std::string> FileVersion::changeSince(int fd, const std::filesystem::path& file) const {
  // The name first: a file saved in its place unlinks this one, which changes its times too.
  struct stat attributes {};
  if (::stat(file.c_str(), &attributes) != 0) return "it was moved or removed";
  if (!sameFileAs(of(attributes))) return "another file took its place";
  // A fresh look through the descriptor also catches a write made since the look by name.
  if (::fstat(fd, &attributes) != 0) return "it could not be looked at again";
  if (const FileVersion now = of(attributes); now != *this) return changeTo(now);
  return std::nullopt;
}

// The base is built first, so the message copies both strings before the members move them away.
FileChangedWhileRead::FileChangedWhileRead(std::filesystem::path file, std::string how)
    : std::runtime_error("the file " + file.string() + " changed while it was read (" + how + ")"),
      file_(std::move(file)),
      how_(std::move(how)) {}

}  // namespace platform
