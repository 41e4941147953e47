// Signs a table of requests with our signer and with botocore's S3SigV4Auth
// (Debian's python3-botocore) and compares the Authorization headers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveSigV4.h"
#include "support/ChildProcess.h"

using namespace VabeKit;
using nlohmann::json;

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, whose botocore is the packaged one
const DriveS3Credentials kKey{"AKIDVABEPEERTEST0001", "peer/test+secret=value0123456789abcdefghij"};
constexpr const char* kHost = "drive.example:8443";
constexpr const char* kPrefix = "/s3";
constexpr const char* kBucket = "docs";
constexpr const char* kDate = "20250307T090500Z";
const platform::Date kWhen = platform::dateFromSeconds(1741338300);

struct PeerCase {
  const char* name;
  std::string method;
  std::optional<std::string> key;
  SigV4Signer::QueryPairs query;
  SigV4Signer::Headers headers;
  std::string body;
  // Where botocore makes another choice than ours, why; the two must then differ.
  const char* botocoreDiffers = nullptr;
  const char* host = kHost;
};

std::string hexOf(const std::string& bytes) {
  return lowercaseHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Our signer leaves these unsigned; botocore signs every header but a few.
// For a fair comparison they are not handed to botocore, except in the case
// that documents the difference.
SigV4Signer::Headers signedByUs(const SigV4Signer::Headers& headers) {
  SigV4Signer::Headers out;
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!SigV4Signer::unsignedHeaders().contains(lower)) out[name] = value;
  }
  return out;
}

std::string signedHeadersOf(const std::string& authorization) {
  auto start = authorization.find("SignedHeaders=") + 14;
  return authorization.substr(start, authorization.find(',', start) - start);
}

}  // namespace

TEST(SigV4SignerPeer, MatchesBotocore) {
  const std::string nbsp = "\xC2\xA0";
  const std::vector<PeerCase> cases = {
      {"plain GET of a key", "GET", "file.txt", {}, {}, ""},
      {"bucket-level listing", "GET", std::nullopt,
       {{"list-type", "2"}, {"encoding-type", "url"}, {"max-keys", "1000"}, {"prefix", "docs/"}, {"delimiter", "/"}},
       {}, ""},
      {"key with spaces", "GET", "my folder/a b  c.txt", {}, {}, ""},
      {"key with plus, percent and tilde", "GET", "a+b/100%/~home", {}, {}, ""},
      {"key with reserved characters", "GET", "q?x=1&y#z;@:,$!'()*[]", {}, {}, ""},
      {"non-ASCII key", "GET", "Übersicht/日本語 ü.txt", {}, {}, ""},
      {"dot segments stay as they are", "GET", "a/../b/./c/..", {}, {}, ""},
      {"doubled and trailing slashes", "GET", "a//b/", {}, {}, ""},
      {"lone dot-dot key", "HEAD", "..", {}, {}, ""},
      {"empty query values", "GET", std::nullopt, {{"changes", ""}, {"since", "0"}, {"max", "1"}}, {}, ""},
      {"repeated query names", "GET", std::nullopt, {{"k", "b"}, {"k", "a"}, {"k", ""}, {"k", "a b"}}, {}, ""},
      {"query values that need encoding", "GET", std::nullopt,
       {{"prefix", "a b/+%~ü"}, {"continuation-token", "1/abc+def=="}}, {}, ""},
      {"header with runs of blanks and tabs", "GET", "k", {},
       {{"x-amz-meta-note", "  two   blanks\t\ttabs \t mixed  "}}, ""},
      {"header of blanks only", "GET", "k", {}, {{"x-amz-meta-empty", "   "}}, ""},
      {"mixed-case header names", "PUT", "k", {},
       {{"Content-Type", "text/plain; charset=utf-8"}, {"If-None-Match", "*"}, {"X-Amz-Meta-Owner", "Ann"}}, "hello"},
      {"non-ASCII header value", "PUT", "k", {}, {{"x-amz-meta-title", "Grüße ü"}}, "x"},
      {"PUT with a body", "PUT", "docs/report.pdf", {},
       {{"Content-Type", "application/pdf"}, {"If-Match", "\"9b2cf535f27731c974343645a3985328\""}},
       std::string(4096, 'z')},
      {"empty body PUT", "PUT", "empty", {}, {{"If-None-Match", "*"}}, ""},
      {"copy headers", "PUT", "dest/b c.txt", {},
       {{"x-amz-copy-source", "/docs/a%20b/c.txt"}, {"x-amz-metadata-directive", "REPLACE"},
        {"x-amz-copy-source-if-match", "\"abc\""}},
       ""},
      {"multipart part", "PUT", "big.bin", {{"partNumber", "3"}, {"uploadId", "VXBsb2FkIElE+/="}}, {},
       std::string(1000, '\x01')},
      {"batch delete POST", "POST", std::nullopt, {{"delete", ""}},
       {{"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}, {"Content-Type", "application/xml"}},
       "<Delete><Object><Key>a&amp;b</Key></Object></Delete>"},
      {"unsigned headers are left to the HTTP stack", "PUT", "k", {}, {{"Content-Length", "5"}, {"User-Agent", "v"}},
       "hello", "botocore signs Content-Length; our signer never signs it (proxies may rewrite it)"},
      {"non-breaking space in a value", "GET", "k", {}, {{"x-amz-meta-a", "a" + nbsp + "b"}}, "",
       "botocore collapses all Unicode white space; our signer collapses only blanks and tabs"},
      {"a Date header", "GET", "k", {}, {{"Date", "Fri, 07 Mar 2025 09:05:00 GMT"}}, "",
       "botocore rewrites Date and then drops x-amz-date; our signer always signs x-amz-date"},
      {"explicit default port", "GET", "k", {}, {}, "",
       "botocore drops a default port from the host; our signer signs the host as the endpoint names it",
       "drive.example:80"},
  };

  json job;
  job["requests"] = json::array();
  for (const auto& c : cases) {
    json q = json::array();
    for (const auto& [n, v] : c.query) q.push_back({n, v});
    job["requests"].push_back({
        {"method", c.method},
        {"scheme", "http"},  // over https botocore may choose not to sign the payload
        {"host", c.host},
        {"path_prefix", kPrefix},
        {"bucket", kBucket},
        {"key", c.key ? json(*c.key) : json(nullptr)},
        {"query", q},
        {"headers", c.botocoreDiffers ? c.headers : signedByUs(c.headers)},
        {"body_hex", hexOf(c.body)},
        {"access_key", kKey.accessKeyId},
        {"secret", kKey.secretAccessKey},
        {"region", "auto"},
        {"service", "s3"},
        {"amz_date", kDate},
    });
  }
  const auto script = testsupport::sourceDirectory() / "tests/VabeKit/client/sigv4_botocore.py";
  testsupport::ProgramResult run = testsupport::runProgram({kPython, script.string()}, job.dump());
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  json answer = json::parse(run.output);
  ASSERT_EQ(answer["results"].size(), cases.size());

  const SigV4Signer signer(kKey, "auto", "s3");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PeerCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = std::string(kPrefix) + "/" + SigV4Signer::uriEncode(kBucket);
    if (c.key) path += "/" + SigV4Signer::uriEncodePath(*c.key);
    SigV4Signer::Request request{c.method, c.host, path, c.query, c.headers,
                                 lowercaseHex(DriveSHA256::hash(std::string_view(c.body)))};
    SigV4Signer::Parts ours = signer.canonical(request, kWhen);
    std::string ourAuthorization = signer.sign(request, kWhen).at("Authorization");
    const json& theirs = answer["results"][i];
    const std::string theirAuthorization = theirs["authorization"];
    const std::string theirCanonical = theirs["canonical_request"];
    // Compared without printing either header: they carry signatures.
    if (c.botocoreDiffers) {
      EXPECT_FALSE(ourAuthorization == theirAuthorization) << "now agrees: " << c.botocoreDiffers;
      EXPECT_NE(ours.canonicalRequest, theirCanonical) << c.botocoreDiffers;
    } else {
      EXPECT_TRUE(ourAuthorization == theirAuthorization)
          << "ours:\n" << ours.canonicalRequest << "\n\nbotocore:\n" << theirCanonical;
      EXPECT_EQ(ours.signedHeaders, signedHeadersOf(theirAuthorization));
    }
  }
}
