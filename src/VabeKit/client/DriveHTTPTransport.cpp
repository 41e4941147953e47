/*
 * Gives request bodies a short text form and brings response headers into the lower-case form that
 * lookups by name rely on.
 */
#include "VabeKit/client/DriveHTTPTransport.h"

#include "platform/net/URLRequest.h"

namespace VabeKit {

std::string DriveHTTPBody::description() const {
  switch (kind) {
    case Kind::data: return "data(" + std::to_string(bytes.size()) + " bytes)";
    case Kind::file: return "file(" + path.string() + ")";
    case Kind::none: break;
  }
  return "none";
}

DriveHTTPResponse::DriveHTTPResponse(std::int64_t status, const Headers& headers, Data body)
    : status(status), body(std::move(body)) {
  // emplace() keeps an entry already there: of "ETag" and "etag", "ETag" sorts first and wins.
  for (const auto& [name, value] : headers) this->headers.emplace(platform::asciiLowercase(name), value);
}

}  // namespace VabeKit
