#pragma once
// The channel every request of the object store client leaves through, and its records.
//
// A transport performs one HTTP exchange per call, with no retries, and knows nothing of
// S3, signing or error codes: any HTTP answer, whatever its status, is a response.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VabeKit/Data.h"
#include "platform/net/URLRequest.h"
#include "platform/posix/FileVersion.h"

namespace VabeKit {

// The body of one request.
struct DriveHTTPBody {
  enum class Kind { none, data, file };

  Kind kind = Kind::none;
  Data bytes;                  // kind data: the body
  std::filesystem::path path;  // kind file: the local file whose contents are the body, streamed
  // Kind file: the version the file must be when it is opened and stay until its
  // last byte is read; absent, the version it is when it is opened. A file that
  // is not that version, or changes before its last byte is read, fails the call
  // with platform::FileChangedWhileRead before the body is complete, so that no
  // store keeps it.
  std::optional<platform::FileVersion> version;

  static DriveHTTPBody data(Data bytes) { return {Kind::data, std::move(bytes), {}, std::nullopt}; }
  static DriveHTTPBody file(std::filesystem::path path, std::optional<platform::FileVersion> version = std::nullopt) {
    return {Kind::file, {}, std::move(path), version};
  }
  static DriveHTTPBody none() { return {}; }

  std::string description() const;
  bool operator==(const DriveHTTPBody&) const = default;
};

// The answer to one request. Header names are lower-case.
struct DriveHTTPResponse {
  using Headers = std::map<std::string, std::string>;

  std::int64_t status = 0;
  Headers headers;
  Data body;

  DriveHTTPResponse() = default;
  // Lower-cases every header name. When two names become equal, the first in the given
  // map's order keeps its value.
  DriveHTTPResponse(std::int64_t status, const Headers& headers, Data body);

  bool isSuccess() const noexcept { return status >= 200 && status <= 299; }
  bool operator==(const DriveHTTPResponse&) const = default;
};

class DriveHTTPTransport {
 public:
  virtual ~DriveHTTPTransport() = default;

  // Performs the request once with its method, URL and headers and the given body. Gives
  // any HTTP answer; throws only when no answer came, and CancellationError when `token`
  // was stopped first. Never hands back a partial answer.
  virtual DriveHTTPResponse send(const platform::URLRequest& request, const DriveHTTPBody& body,
                                 std::stop_token token) = 0;

  // A download comes in inside a work folder of this name beside its destination
  // (platform/WorkFolder.h), so that what a crash leaves can be swept away.
  static constexpr std::string_view downloadFolderPrefix = ".download-";

  // Performs the request once. A 2xx answer's body replaces the file at `destination` and
  // the response's body is empty; any other answer leaves `destination` as it was and
  // carries its body (an error document) in the response.
  virtual DriveHTTPResponse download(const platform::URLRequest& request, const std::filesystem::path& destination,
                                     std::stop_token token) = 0;
};

}  // namespace VabeKit
