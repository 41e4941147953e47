/*
 * Gives each failure code a fixed phrase for the user and keeps the lower layer's detail apart
 * from it.
 */
#include "platform/net/URLError.h"

namespace platform {

// A timedOut error reads "the request timed out" whatever its detail, while unknown with "no
// route" reads "the request failed (no route)". The body tests the member, as the parameter has
// been moved from.
URLError::URLError(Code code, std::string detail)
    : code_(code), description_(descriptionOf(code)), detail_(std::move(detail)) {
  // Only the catch-all says too little on its own.
  if (code_ == Code::unknown && !detail_.empty()) description_ += " (" + detail_ + ")";
}

std::string URLError::descriptionOf(Code code) {
  switch (code) {
    case Code::cancelled: return "cancelled";
    case Code::badURL: return "the address is not a valid URL";
    case Code::unsupportedURL: return "the address is not an http or https URL";
    case Code::badRequest: return "the request has a method or header field that cannot be sent";
    case Code::cannotFindHost: return "the server's name could not be found";
    case Code::cannotConnectToHost: return "could not connect to the server";
    case Code::timedOut: return "the request timed out";
    case Code::networkConnectionLost: return "the network connection was lost";
    case Code::secureConnectionFailed: return "a secure connection to the server could not be made";
    case Code::serverCertificateUntrusted: return "the server's certificate is not trusted";
    case Code::badServerResponse: return "the server's answer could not be read";
    // Leaves the switch for the general phrase below, which a value outside the enumeration would
    // also get.
    case Code::unknown: break;
  }
  return "the request failed";
}

}  // namespace platform
