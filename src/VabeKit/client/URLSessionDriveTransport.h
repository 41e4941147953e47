#pragma once
// The HTTP transport over the platform URL session.
#include <memory>

#include "VabeKit/client/DriveHTTPTransport.h"
#include "platform/net/URLSession.h"

namespace VabeKit {

class URLSessionDriveTransport final : public DriveHTTPTransport {
 public:
  // Without a session, one of its own: the ephemeral configuration with 60 s without data
  // and a day for a whole exchange. Tests pass a session with shorter limits.
  explicit URLSessionDriveTransport(std::shared_ptr<platform::URLSession> session = nullptr);

  const std::shared_ptr<platform::URLSession>& session() const noexcept { return session_; }

  // Failures: platform::URLError when no answer came (the client converts it with
  // transportError), platform::CancellationError when `token` was stopped,
  // DriveS3Error::transport("no answer") for an exchange that ended without a status, and
  // std::filesystem::filesystem_error for local file work (an upload file that cannot be
  // read; a download that cannot be put in place).
  DriveHTTPResponse send(const platform::URLRequest& request, const DriveHTTPBody& body,
                         std::stop_token token) override;

  // The body goes to a file created 0600 in a private (0700) folder beside `destination`,
  // so that the final rename replaces `destination` in one step; the folder is removed on
  // every path out. An error answer's body is kept in memory up to `errorBodyLimit` bytes.
  DriveHTTPResponse download(const platform::URLRequest& request, const std::filesystem::path& destination,
                             std::stop_token token) override;

  static constexpr std::size_t errorBodyLimit = 1024 * 1024;

 private:
  std::shared_ptr<platform::URLSession> session_;
};

}  // namespace VabeKit
