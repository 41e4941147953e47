/*
 * Turns a store operation into a signed HTTP request, sends it through the shared transport and
 * sorts the outcome into a response or a DriveS3Error. In send(), signedRequest() builds and signs
 * the URL, the transport performs the exchange, and check() judges the status of the answer. A
 * failure of the transport itself goes through transportFailureOf() instead, which needs the
 * method to judge it. The helpers in detail prepare header maps, digests and XML text for
 * requests.
 */
#include "VabeKit/client/DriveS3Client.h"

#include "platform/net/URLRules.h"
#include "platform/foundation/UUID.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3ClientDetail.h"
#include "VabeKit/client/DriveS3XML.h"
#include "VabeKit/client/DriveSigV4.h"

namespace VabeKit {
namespace {

constexpr std::chrono::seconds kRequestTimeout(60);

using platform::asciiLowercase;

// URL schemes ignore case, so "HTTPS" passes as well.
bool isHttpScheme(std::string_view scheme) {
  const std::string lower = asciiLowercase(scheme);
  return lower == "http" || lower == "https";
}

}  // namespace

namespace detail {

// Works in a single pass, so the "&" of an added entity is not escaped again: "a&b" gives
// "a&amp;b". An apostrophe stays as it is.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}


void setHeader(std::map<std::string, std::string>& headers, const std::string& name, std::string value) {
  // The map tells "content-type" and "Content-Type" apart although HTTP does not, so other
  // spellings are erased first; otherwise both entries would stay.
  std::erase_if(headers, [&](const auto& entry) { return platform::headerNamesEqual(entry.first, name); });
  headers[name] = std::move(value);
}

std::string sha256Hex(std::string_view bytes) { return lowercaseHex(DriveSHA256::hash(bytes)); }

std::string contentMD5(std::string_view bytes) {
  platform::Digest md5(platform::Digest::Algorithm::md5);
  md5.update(bytes.data(), bytes.size());
  std::uint8_t digest[32];
  // MD5 fills 16 of the 32 bytes; finish() gives the length to encode, and 16 bytes become 24
  // base64 characters.
  return platform::base64Encoded(digest, md5.finish(digest));
}

DriveS3Error transportFailureOf(std::string_view method, std::exception_ptr failure) {
  const DriveS3Error error = transportError(std::move(failure));
  // A read changes nothing on the store, so whether it was already sent does not matter and it
  // counts as plainly cancelled. For a PUT, POST or DELETE the error is kept, because the store
  // may have acted on the request.
  if (error.requestSent() && (method == "GET" || method == "HEAD")) return DriveS3Error::cancelled();
  return error;
}

}  // namespace detail

DriveS3Config::DriveS3Config(platform::URL endpoint, DriveS3Credentials credentials, std::string bucket,
                             std::string region)
    : endpoint(std::move(endpoint)),
      bucket(std::move(bucket)),
      region(std::move(region)),
      credentials(std::move(credentials)) {}

std::optional<platform::URL> DriveS3Config::endpointWithApiOrigin(std::string_view apiOrigin) {
  auto url = platform::acceptedURL(trimmingSlash(std::string(apiOrigin)) + "/s3");
  if (!url || !isHttpScheme(url->scheme())) return std::nullopt;
  return url;
}

DriveS3Client::DriveS3Client(DriveS3Config config, std::shared_ptr<DriveHTTPTransport> transport,
                             std::shared_ptr<const DriveFeedDecoding> feedDecoder, std::int64_t partSize,
                             Clock clock)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      feedDecoder_(std::move(feedDecoder)),
      clock_(std::move(clock)),
      partSize_(partSize) {
  // A multipart upload advances by whole parts; a part of no bytes would never end.
  if (partSize_ < 1) throw std::invalid_argument("the part size must be at least one byte");
}

platform::URLRequest DriveS3Client::signedRequest(std::string_view method, const std::optional<std::string>& key,
                                                  const DriveQuery& query, const DriveHeaders& headers,
                                                  std::string_view payloadHash, bool service) const {
  const platform::URL& endpoint = config_.endpoint;
  // Signed requests carry file contents and a replayable signature: they go
  // out over https, or over plain http only to this machine.
  const std::string scheme = asciiLowercase(endpoint.scheme());
  const std::string endpointHost = endpoint.host().value_or("");
  if (endpointHost.empty() || !isHttpScheme(scheme)) {
    throw DriveS3Error::transport("the Drive endpoint is not an http or https URL");
  }
  if (!platform::isSecureOrLoopback(endpoint)) {
    throw DriveS3Error::transport("the Drive endpoint must use https");
  }

  // The endpoint's path is already percent-encoded and is not encoded again. Without its trailing
  // slashes, "/s3/" with bucket "b" and key "x/y" gives "/s3/b/x/y".
  std::string path = endpoint.percentEncodedPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (service) {
    path += "/";
  } else {
    path += "/" + SigV4Signer::uriEncode(config_.bucket);
    if (key) path += "/" + SigV4Signer::uriEncodePath(*key);
  }
  const std::string encodedQuery = SigV4Signer::canonicalQuery(query);

  std::string host = endpointHost;
  // The signature covers the host, so a port in the endpoint must be part of it, as in
  // "localhost:9000".
  if (auto port = endpoint.port()) host += ":" + std::to_string(*port);

  const SigV4Signer signer(config_.credentials, config_.region, "s3");
  // The signer gets the same path that goes into the URL below, and the query pairs unencoded. If
  // the signed and the sent form differed, the store would refuse the signature.
  SigV4Signer::Request toSign{std::string(method), host, path, query, headers, std::string(payloadHash)};
  const auto signedHeaders = signer.sign(toSign, clock_());

  platform::URL url = endpoint;
  url.setPercentEncodedPath(path);
  url.setPercentEncodedQuery(encodedQuery.empty() ? std::nullopt : std::optional<std::string_view>(encodedQuery));
  platform::URLRequest request(std::move(url), kRequestTimeout);
  request.httpMethod = std::string(method);
  // Extra headers reach the request only through the signer's result, together with those it adds.
  for (const auto& [name, value] : signedHeaders) request.setValue(value, name);
  return request;
}

DriveHTTPResponse DriveS3Client::send(std::string_view method, const std::optional<std::string>& key,
                                      const DriveQuery& query, const DriveHeaders& headers,
                                      std::string_view payloadHash, const DriveHTTPBody& body,
                                      std::stop_token stop) const {
  // Signing stays outside the try block, so an endpoint error reaches the caller as it was thrown.
  const auto request = signedRequest(method, key, query, headers, payloadHash, false);
  DriveHTTPResponse response;
  try {
    response = transport_->send(request, body, stop);
  } catch (...) {
    throw detail::transportFailureOf(method, std::current_exception());
  }
  check(response);
  return response;
}

void DriveS3Client::check(const DriveHTTPResponse& response) {
  // 304 answers a conditional read whose object has not changed; callers have to tell it from a
  // 2xx themselves.
  if ((response.status >= 200 && response.status <= 299) || response.status == 304) return;
  const auto root = XMLNode::parse(response.body);
  std::optional<std::string> code;
  // The header's code wins over the one in the XML body. It also serves answers to HEAD, which
  // have no body; with neither, the code stays absent and the status is left to decide.
  if (auto header = response.headers.find("x-amz-error-code"); header != response.headers.end()) {
    code = header->second;
  } else if (root) {
    if (const XMLNode* node = root->child("Code")) code = node->text;
  }
  std::optional<std::string> message;
  if (root) {
    if (const XMLNode* node = root->child("Message")) message = node->text;
  }
  throw DriveS3Error::from(response.status, code, message);
}

DriveS3Error DriveS3Client::transportError(std::exception_ptr error) {
  // The qualified name reaches the free function; unqualified, this method would call itself
  // without end.
  return VabeKit::transportError(std::move(error));
}

std::int64_t DriveS3Client::sizeOf(const std::filesystem::path& file) { return fileSizeOf(file); }

}  // namespace VabeKit
