#include "VabeKit/client/URLSessionDriveTransport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "VabeKit/client/DriveS3Error.h"
#include "platform/tasks/Cancellation.h"
#include "platform/tasks/Progress.h"
#include "platform/posix/WorkFolder.h"

namespace VabeKit {
namespace fs = std::filesystem;

namespace {

bool isUTF8(const std::string& text) {
  if (text.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// Names in lower case. A field the server repeated is one value, joined with ", " as HTTP
// allows. A field whose name or value is not UTF-8 text is dropped.
DriveHTTPResponse::Headers headersOf(const platform::HTTPURLResponse& answer) {
  DriveHTTPResponse::Headers headers;
  for (const auto& [name, value] : answer.headerFields) {
    if (!isUTF8(name) || !isUTF8(value)) continue;
    auto [entry, inserted] = headers.emplace(platform::asciiLowercase(name), value);
    if (!inserted) entry->second += ", " + value;
  }
  return headers;
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// The download's work folder, beside the destination so that the finished file is renamed
// into place on the same file system: private to this user, marked in use while it lives, and
// removed with its contents when it goes (or, after a crash, by the next start's sweep).
platform::WorkFolder downloadFolderFor(const fs::path& destination) {
  return platform::WorkFolder(destination.has_parent_path() ? destination.parent_path() : fs::path("."),
                              std::string(URLSessionDriveTransport::downloadFolderPrefix));
}

// The download's file, written in large blocks: the network hands over a few
// kilobytes at a time, and a write per piece would cost a system call each.
// Its failures name the destination the caller gave and that file's folder, not
// the work folder's file that goes with the failure.
class WriteFile {
 public:
  WriteFile(fs::path path, fs::path shown) : path_(std::move(path)), shown_(std::move(shown)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) fail("cannot create the download file");
    buffer_.reserve(blockSize);
  }
  ~WriteFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  void write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > blockSize) flush();
    if (bytes.size() >= blockSize) {
      writeAll(bytes);
      return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  void close() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write the download file");
  }

 private:
  static constexpr std::size_t blockSize = 1 << 20;

  void flush() {
    writeAll(buffer_);
    buffer_.clear();
  }
  void writeAll(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot write the download file");
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }

  [[noreturn]] void fail(const char* what) const {
    const auto error = lastError();
    throw fs::filesystem_error(what, shown_, shown_.has_parent_path() ? shown_.parent_path() : fs::path("."), error);
  }

  fs::path path_;
  fs::path shown_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

bool is2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

URLSessionDriveTransport::URLSessionDriveTransport(std::shared_ptr<platform::URLSession> session)
    : session_(session ? std::move(session)
                       : std::make_shared<platform::URLSession>(platform::URLSessionConfiguration::ephemeral())) {}

DriveHTTPResponse URLSessionDriveTransport::send(const platform::URLRequest& request, const DriveHTTPBody& body,
                                                 std::stop_token token) {
  Data received;
  const platform::URLSessionBodySink sink = [&](long, std::span<const std::uint8_t> bytes) {
    received.insert(received.end(), bytes.begin(), bytes.end());
    return true;
  };
  platform::HTTPURLResponse answer;
  switch (body.kind) {
    case DriveHTTPBody::Kind::none: answer = session_->data(request, sink, token); break;
    case DriveHTTPBody::Kind::data: answer = session_->upload(request, body.bytes, sink, token); break;
    case DriveHTTPBody::Kind::file:
      answer = session_->uploadFromFile(request, body.path, body.version, sink, token);
      break;
  }
  if (answer.statusCode <= 0) throw DriveS3Error::transport("no answer");
  return DriveHTTPResponse(answer.statusCode, headersOf(answer), std::move(received));
}

DriveHTTPResponse URLSessionDriveTransport::download(const platform::URLRequest& request, const fs::path& destination,
                                                     std::stop_token token) {
  platform::checkCancellation(token);
  const platform::WorkFolder folder = downloadFolderFor(destination);
  const auto temporary = folder.path() / "body";
  WriteFile file(temporary, destination);
  Data errorBody;

  // The status decides where the body goes: a success into the file, anything else (an
  // error document) into memory, as far as the limit.
  const platform::URLSessionBodySink sink = [&](long status, std::span<const std::uint8_t> bytes) {
    if (is2xx(status)) {
      file.write(bytes);
      platform::CurrentProgress::addTransferred(static_cast<std::int64_t>(bytes.size()));
      return true;
    }
    const auto room = errorBodyLimit - errorBody.size();
    const auto taken = std::min(room, bytes.size());
    errorBody.insert(errorBody.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken == bytes.size() && errorBody.size() < errorBodyLimit;
  };
  const auto answer = session_->data(request, sink, token);
  if (answer.statusCode <= 0) throw DriveS3Error::transport("no answer");
  if (!is2xx(answer.statusCode)) return DriveHTTPResponse(answer.statusCode, headersOf(answer), std::move(errorBody));

  file.close();
  // One rename replaces any file at the destination; a folder there stays and fails it.
  if (::rename(temporary.c_str(), destination.c_str()) != 0)
    throw fs::filesystem_error("cannot put the download in place", temporary, destination, lastError());
  return DriveHTTPResponse(answer.statusCode, headersOf(answer), {});
}

}  // namespace VabeKit
