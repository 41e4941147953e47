// Changes that carry no object bytes: copies, deletes, the service's move and
// the probe for conditional deletes.
#include "platform/foundation/UUID.h"
#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/DriveS3ClientDetail.h"
#include "VabeKit/client/DriveS3XML.h"
#include "VabeKit/client/DriveSigV4.h"
#include "VabeKit/model/DriveText.h"
#include "platform/tasks/Task.h"

namespace VabeKit {
namespace {

const std::string kEmptyHex(DriveSHA256::emptyHex);

std::string batchDocument(std::vector<std::string>::const_iterator begin,
                          std::vector<std::string>::const_iterator end) {
  std::string document = "<Delete><Quiet>true</Quiet>";
  for (auto key = begin; key != end; ++key) document += "<Object><Key>" + detail::xmlEscaped(*key) + "</Key></Object>";
  document += "</Delete>";
  return document;
}

// XML 1.0 text is UTF-8 here, holds no C0 control but tab and line feed, and
// reads a carriage return as a line feed.
bool xmlCarriesExactly(std::string_view key) {
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n') return false;
  }
  return DriveText::isValidUtf8(key);
}

}  // namespace

std::string DriveS3Client::copyFrom(const std::string& source, const std::string& destination,
                                    const DriveWriteCondition& condition,
                                    const std::optional<std::string>& sourceEtag,
                                    const std::optional<DriveHeaders>& metadata, std::stop_token stop) const {
  DriveHeaders headers = conditionHeaders(condition);
  // The bucket is encoded like the request's own path, so that no bucket
  // name can make the copy read from another place than the one signed for.
  headers["x-amz-copy-source"] =
      "/" + SigV4Signer::uriEncode(config_.bucket) + "/" + SigV4Signer::uriEncodePath(source);
  headers["x-amz-metadata-directive"] = metadata ? "REPLACE" : "COPY";
  if (metadata) {
    for (const auto& [name, value] : *metadata) detail::setHeader(headers, name, value);
  }
  if (sourceEtag) detail::setHeader(headers, "x-amz-copy-source-if-match", "\"" + *sourceEtag + "\"");

  const auto response = send("PUT", destination, {}, headers, kEmptyHex, DriveHTTPBody::none(), stop);
  const auto root = XMLNode::parse(response.body);
  if (root && root->name == "CopyObjectResult") {
    if (const XMLNode* etag = root->child("ETag")) return unquoteEtag(etag->text);
  }
  return etagOf(response);
}

void DriveS3Client::deleteItem(const std::string& path, const std::optional<std::string>& ifMatch,
                               std::stop_token stop) const {
  DriveHeaders headers;
  if (ifMatch) headers["If-Match"] = "\"" + *ifMatch + "\"";
  send("DELETE", path, {}, headers, kEmptyHex, DriveHTTPBody::none(), stop);
}

std::vector<std::string> DriveS3Client::deleteItem(const std::vector<std::string>& allPaths,
                                                   std::stop_token stop) const {
  std::vector<std::string> paths;
  paths.reserve(allPaths.size());
  for (const std::string& path : allPaths) {
    if (xmlCarriesExactly(path)) {
      paths.push_back(path);
      continue;
    }
    // A key that is not UTF-8, or holds a control character, has no exact
    // place in the batch's XML: it goes by a DELETE of its own.
    platform::checkCancellation(stop);
    deleteItem(path, std::nullopt, stop);
  }
  std::vector<std::string> failed;
  for (std::size_t start = 0; start < paths.size();) {
    platform::checkCancellation(stop);
    const std::size_t end = std::min(paths.size(), start + deleteBatchKeys);
    const std::string document = batchDocument(paths.begin() + start, paths.begin() + end);
    // S3 requires the body's MD5 on a batch delete and refuses one without it.
    const DriveHeaders headers{{"Content-Type", "application/xml"}, {"Content-MD5", detail::contentMD5(document)}};
    const auto response = send("POST", std::nullopt, {{"delete", ""}}, headers, detail::sha256Hex(document),
                               DriveHTTPBody::data(Data(document.begin(), document.end())), stop);
    if (const auto root = XMLNode::parse(response.body)) {
      for (const XMLNode* error : root->all("Error")) {
        if (const XMLNode* key = error->child("Key")) failed.push_back(key->text);
      }
    }
    start = end;
  }
  return failed;
}

bool DriveS3Client::checksConditionalDeletes(std::stop_token stop) const {
  const std::string key = std::string(probeKeyPrefix) + platform::newUUIDString();
  try {
    deleteItem(key, std::string(probeEtag), stop);
  } catch (const DriveS3Error& error) {
    if (error.kind() == DriveS3Error::Kind::notFound || error.kind() == DriveS3Error::Kind::preconditionFailed) {
      return true;
    }
    throw;
  }
  return false;
}

bool DriveS3Client::checksConditionalWrites(std::stop_token stop) const {
  const std::string key = std::string(probeKeyPrefix) + platform::newUUIDString();
  try {
    send("PUT", key, {}, {{"If-Match", "\"" + std::string(probeEtag) + "\""}, {"Content-Type", "text/plain"}}, kEmptyHex,
         DriveHTTPBody::data({}), stop);
  } catch (const DriveS3Error& error) {
    if (error.kind() == DriveS3Error::Kind::notFound || error.kind() == DriveS3Error::Kind::preconditionFailed) {
      return true;
    }
    throw;
  }
  try {
    deleteItem(key, std::nullopt, stop);
  } catch (...) {
    // A probe object left behind lies in a hidden area; the answer stands.
  }
  return false;
}

bool DriveS3Client::moveFrom(const std::string& source, const std::string& destination,
                             std::stop_token stop) const {
  try {
    send("POST", std::nullopt, {{"move", ""}, {"from", source}, {"to", destination}}, {}, kEmptyHex,
         DriveHTTPBody::none(), stop);
  } catch (const DriveS3Error& error) {
    if ((error.kind() == DriveS3Error::Kind::server && error.status() == 405) ||
        error.kind() == DriveS3Error::Kind::notImplemented) {
      return false;
    }
    throw;
  }
  return true;
}

}  // namespace VabeKit
