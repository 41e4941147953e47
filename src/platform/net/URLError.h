#pragma once
// The URL session's failures: an exchange that brought no HTTP answer.
#include <exception>
#include <string>

namespace platform {

class URLError : public std::exception {
 public:
  enum class Code {
    unknown,
    cancelled,               // the caller cancelled the request
    badURL,                  // the URL cannot be sent
    unsupportedURL,          // a scheme other than http or https
    badRequest,              // a method or header field that cannot go on the wire
    cannotFindHost,
    cannotConnectToHost,
    timedOut,                // no data for too long, or the whole exchange took too long
    networkConnectionLost,
    secureConnectionFailed,
    serverCertificateUntrusted,
    badServerResponse,       // the answer was not readable HTTP
  };

  // `detail` is the lower layer's own account, for logs; it holds no request header.
  URLError(Code code, std::string detail);

  Code code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return description_.c_str(); }

  static std::string descriptionOf(Code code);

 private:
  Code code_;
  std::string description_;
  std::string detail_;
};

}  // namespace platform
