#include "VabeKit/client/DriveSigV4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Error.h"

using namespace VabeKit;

namespace {

// The example key, secret, bucket and date of AWS's published S3 Signature
// Version 4 examples (header form, single chunk).
const DriveS3Credentials kAwsExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
constexpr const char* kAwsHost = "examplebucket.s3.amazonaws.com";
const platform::Date kAwsDate = platform::dateFromSeconds(1369353600);  // 2013-05-24T00:00:00Z
const std::string kEmpty(DriveSHA256::emptyHex);

SigV4Signer awsSigner() { return SigV4Signer(kAwsExample, "us-east-1", "s3"); }

std::string joined(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    if (!out.empty()) out.push_back('\n');
    out.append(line);
  }
  return out;
}

}  // namespace

TEST(SigV4Signer, ReproducesThePublishedS3Examples) {
  struct Case {
    const char* name;
    SigV4Signer::Request request;
    std::string canonicalRequest;
    std::string stringToSignHash;
    std::string signedHeaders;
    std::string signature;
  };
  const std::string putHash = lowercaseHex(DriveSHA256::hash(std::string_view("Welcome to Amazon S3.")));
  const std::vector<Case> cases = {
      {"GET Object with a Range",
       {"GET", kAwsHost, "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmpty},
       joined({"GET", "/test.txt", "", "host:examplebucket.s3.amazonaws.com", "range:bytes=0-9",
               "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
               "x-amz-date:20130524T000000Z", "", "host;range;x-amz-content-sha256;x-amz-date",
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT Object",
       {"PUT",
        kAwsHost,
        "/" + SigV4Signer::uriEncodePath("test$file.text"),
        {},
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        putHash},
       joined({"PUT", "/test%24file.text", "", "date:Fri, 24 May 2013 00:00:00 GMT",
               "host:examplebucket.s3.amazonaws.com",
               "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
               "x-amz-date:20130524T000000Z", "x-amz-storage-class:REDUCED_REDUNDANCY", "",
               "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
               "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}),
       "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET Bucket lifecycle",
       {"GET", kAwsHost, "/", {{"lifecycle", ""}}, {}, kEmpty},
       joined({"GET", "/", "lifecycle=", "host:examplebucket.s3.amazonaws.com",
               "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
               "x-amz-date:20130524T000000Z", "", "host;x-amz-content-sha256;x-amz-date",
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET Bucket (list objects)",
       {"GET", kAwsHost, "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, kEmpty},
       joined({"GET", "/", "max-keys=2&prefix=J", "host:examplebucket.s3.amazonaws.com",
               "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
               "x-amz-date:20130524T000000Z", "", "host;x-amz-content-sha256;x-amz-date",
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigV4Signer::Parts parts = awsSigner().canonical(c.request, kAwsDate);
    EXPECT_EQ(parts.amzDate, "20130524T000000Z");
    EXPECT_EQ(parts.scope, "20130524/us-east-1/s3/aws4_request");
    EXPECT_EQ(parts.canonicalRequest, c.canonicalRequest);
    EXPECT_EQ(parts.stringToSign,
              "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" + c.stringToSignHash);
    EXPECT_EQ(parts.signedHeaders, c.signedHeaders);
    EXPECT_EQ(parts.signature, c.signature);

    SigV4Signer::Headers headers = awsSigner().sign(c.request, kAwsDate);
    EXPECT_EQ(headers.at("Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, SignedHeaders=" +
                  c.signedHeaders + ", Signature=" + c.signature);
    EXPECT_EQ(headers.at("x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(headers.at("x-amz-content-sha256"), c.request.payloadHash);
    EXPECT_FALSE(headers.contains("host"));
    for (const auto& [name, value] : c.request.headers) EXPECT_EQ(headers.at(name), value);
  }
}

TEST(SigV4Signer, DerivesThePublishedSigningKey) {
  // AWS's key-derivation example: secret wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY, 20120215, us-east-1, iam.
  EXPECT_EQ(lowercaseHex(SigV4Signer::signingKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215",
                                                 "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4Signer, Encodes) {
  struct Case {
    std::string input, encoded, encodedPath;
  };
  const std::vector<Case> cases = {
      {"a b/ü", "a%20b%2F%C3%BC", "a%20b/%C3%BC"},
      {"", "", ""},
      {"dir/file name.txt", "dir%2Ffile%20name.txt", "dir/file%20name.txt"},
      {"a b//c/", "a%20b%2F%2Fc%2F", "a%20b//c/"},
      {"/lead", "%2Flead", "/lead"},
      {"~tilde-._", "~tilde-._", "~tilde-._"},
      {"100%+$&=?#", "100%25%2B%24%26%3D%3F%23", "100%25%2B%24%26%3D%3F%23"},
      {"../x/./y", "..%2Fx%2F.%2Fy", "../x/./y"},  // no dot-segment removal: keys are sent byte-exact
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SigV4Signer::uriEncode(c.input), c.encoded);
    EXPECT_EQ(SigV4Signer::uriEncodePath(c.input), c.encodedPath);
  }
}

TEST(SigV4Signer, BuildsTheCanonicalQuery) {
  struct Case {
    SigV4Signer::QueryPairs pairs;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"prefix", "a b"}, {"list-type", "2"}, {"encoding-type", "url"}}, "encoding-type=url&list-type=2&prefix=a%20b"},
      {{{"k", "b"}, {"k", "a"}, {"k", ""}}, "k=&k=a&k=b"},
      {{{"changes", ""}, {"since", "1200"}, {"max", "500"}}, "changes=&max=500&since=1200"},
      {{{"uploads", ""}}, "uploads="},
      // Sorted on the encoded texts: "%2B" sorts before "-".
      {{{"a-", "1"}, {"a+", "2"}}, "a%2B=2&a-=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(SigV4Signer::canonicalQuery(c.pairs), c.expected);
}

TEST(SigV4Signer, FormatsTheAmzDateTruncatingSeconds) {
  EXPECT_EQ(SigV4Signer::amzDate(platform::dateFromSeconds(1741338300)), "20250307T090500Z");
  EXPECT_EQ(SigV4Signer::amzDate(platform::dateFromSeconds(1741391999.9)), "20250307T235959Z");
  EXPECT_EQ(SigV4Signer::amzDate(platform::dateFromSeconds(0)), "19700101T000000Z");
}

TEST(SigV4Signer, CleansAndChoosesHeaders) {
  struct Case {
    const char* name;
    SigV4Signer::Headers headers;
    std::string signedHeaders;
    std::vector<std::string> lines;  // expected canonical header lines besides the three fixed ones
  };
  const std::vector<Case> cases = {
      {"runs of blanks", {{"x-a", "  a   b  "}}, "host;x-a;x-amz-content-sha256;x-amz-date", {"x-a:a b"}},
      {"tabs", {{"x-a", "a\t\tb"}}, "host;x-a;x-amz-content-sha256;x-amz-date", {"x-a:a b"}},
      {"blanks only", {{"x-a", "   "}}, "host;x-a;x-amz-content-sha256;x-amz-date", {"x-a:"}},
      {"unsigned names stay out",
       {{"Content-Length", "12"}, {"User-Agent", "vabe"}, {"Expect", "100-continue"}},
       "host;x-amz-content-sha256;x-amz-date",
       {}},
      {"names are lowercased", {{"Content-Type", "text/plain"}}, "content-type;host;x-amz-content-sha256;x-amz-date",
       {"content-type:text/plain"}},
      {"Host in the headers does not change the signed host",
       {{"Host", "evil.example"}},
       "host;x-amz-content-sha256;x-amz-date",
       {}},
      {"caller dates and hashes are replaced",
       {{"X-Amz-Date", "19990101T000000Z"}, {"x-amz-content-sha256", "nope"}},
       "host;x-amz-content-sha256;x-amz-date",
       {}},
  };
  const SigV4Signer signer({"id", "secret"}, "auto", "s3");
  const platform::Date date = platform::dateFromSeconds(1741338300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigV4Signer::Request request{"GET", "h.example:8443", "", {}, c.headers, kEmpty};
    SigV4Signer::Parts parts = signer.canonical(request, date);
    EXPECT_EQ(parts.signedHeaders, c.signedHeaders);
    EXPECT_NE(parts.canonicalRequest.find("\nhost:h.example:8443\n"), std::string::npos);
    EXPECT_NE(parts.canonicalRequest.find("\nx-amz-date:20250307T090500Z\n"), std::string::npos);
    EXPECT_NE(parts.canonicalRequest.find("\nx-amz-content-sha256:" + kEmpty + "\n"), std::string::npos);
    for (const auto& line : c.lines) EXPECT_NE(parts.canonicalRequest.find("\n" + line + "\n"), std::string::npos);
    // The caller's headers travel unchanged, unsigned ones included.
    SigV4Signer::Headers sent = signer.sign(request, date);
    for (const auto& [name, value] : c.headers)
      if (name != "x-amz-content-sha256") {
        EXPECT_EQ(sent.at(name), value);
      }
  }
}

TEST(SigV4Signer, PlainGetShape) {
  const SigV4Signer signer({"KEYID", "secret"}, "auto", "s3");
  SigV4Signer::Request request{"GET", "drive.example", "", {}, {}, kEmpty};
  SigV4Signer::Parts parts = signer.canonical(request, platform::dateFromSeconds(1741338300));
  EXPECT_EQ(parts.canonicalRequest,
            "GET\n/\n\nhost:drive.example\nx-amz-content-sha256:" + kEmpty +
                "\nx-amz-date:20250307T090500Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + kEmpty);
  EXPECT_EQ(parts.scope, "20250307/auto/s3/aws4_request");
  std::string auth = signer.sign(request, platform::dateFromSeconds(1741338300)).at("Authorization");
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=KEYID/20250307/auto/s3/aws4_request, "
                       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=",
                       0),
            0u);
  EXPECT_EQ(auth.size(), auth.find("Signature=") + 10 + 64);
}

TEST(SigV4Signer, RefusesHeadersThatWouldBreakTheRequestLine) {
  const std::vector<SigV4Signer::Headers> refused = {
      {{"x-amz-meta-a", "ok\r\nx-amz-acl: public-read"}},
      {{"x-amz-meta-a", "line\nbreak"}},
      {{"x-amz-meta-a", "carriage\rreturn"}},
      {{"x-amz-meta-a", std::string("nul\0byte", 8)}},
      {{"x-amz-meta-a\r\nx-evil", "v"}},
      {{"bad name", "v"}},
      {{"colon:name", "v"}},
      {{"", "v"}},
      {{"Content-Type", "a"}, {"content-type", "b"}},
  };
  const SigV4Signer signer({"id", "secret"}, "auto", "s3");
  for (const auto& headers : refused) {
    SigV4Signer::Request request{"PUT", "h", "/b/k", {}, headers, kEmpty};
    try {
      signer.sign(request, platform::dateFromSeconds(0));
      ADD_FAILURE() << "signed a request that must be refused";
    } catch (const DriveS3Error& e) {
      EXPECT_EQ(e.kind(), DriveS3Error::Kind::transport);
      EXPECT_EQ(e.description().find("secret"), std::string::npos);
      EXPECT_EQ(e.description().find('\n'), std::string::npos);
    }
  }
  // Tabs and other text are fine in values.
  SigV4Signer::Request fine{"PUT", "h", "/b/k", {}, {{"x-amz-meta-a", "tab\there ü"}}, kEmpty};
  EXPECT_NO_THROW(signer.sign(fine, platform::dateFromSeconds(0)));
}

TEST(SigV4Signer, KeepsKeysOfDifferentSecretsApart) {
  // Signing keys are reused across requests; another secret, region or day must never get one that is not its own.
  SigV4Signer::Request request{"GET", kAwsHost, "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmpty};
  const std::string published = "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
  std::vector<SigV4Signer> others = {
      SigV4Signer({"AKIAIOSFODNN7EXAMPLE", "another secret"}, "us-east-1", "s3"),
      SigV4Signer(kAwsExample, "eu-west-1", "s3"),
      SigV4Signer(kAwsExample, "us-east-1", "iam"),
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& other : others) EXPECT_NE(other.canonical(request, kAwsDate).signature, published);
    EXPECT_NE(awsSigner().canonical(request, kAwsDate + std::chrono::hours(24)).signature, published);
    EXPECT_EQ(awsSigner().canonical(request, kAwsDate).signature, published);
  }
}
