// The service's change feed: one signed GET on the bucket, read by the feed decoder.
#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"

namespace VabeKit {

DriveFeedAnswer DriveS3Client::changesSince(std::int64_t since, int max, std::stop_token stop) const {
  const DriveQuery query{{"changes", ""}, {"since", std::to_string(since)}, {"max", std::to_string(max)}};
  const auto request = signedRequest("GET", std::nullopt, query, {}, DriveSHA256::emptyHex, false);
  DriveHTTPResponse response;
  try {
    response = transport_->send(request, DriveHTTPBody::none(), stop);
  } catch (...) {
    throw transportError(std::current_exception());
  }
  // Decoded before any status check: an endpoint without a feed answers in
  // ways the check would count as errors.
  std::optional<std::string> contentType;
  if (auto found = response.headers.find("content-type"); found != response.headers.end()) {
    contentType = found->second;
  }
  if (auto answer = feedDecoder_->decode(response.status, contentType, response.body, since)) return *answer;
  check(response);
  throw DriveS3Error::malformed("the change feed");
}

}  // namespace VabeKit
