// The fake Drive endpoint driven over 127.0.0.1 with raw, signed HTTP requests: what the object
// store client and the engine rely on it to answer.
#include "support/FakeDriveEndpoint.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include "VabeKit/model/DriveDigest.h"
#include "support/FakeDriveAuth.h"
#include "support/FakeDriveStore.h"
#include "support/FakeDriveXML.h"

namespace testsupport {
namespace {

using fake::QueryPairs;
using Headers = std::map<std::string, std::string>;

// The lowercase hex form is what Signature Version 4 puts in x-amz-content-sha256, so the result
// can be sent as a header and signed as it stands.
std::string sha256Hex(const std::string& bytes) { return VabeKit::lowercaseHex(VabeKit::DriveSHA256::hash(bytes)); }

std::string md5Hex(const std::string& bytes) { return fake::md5Hex(bytes); }
// Encodes the raw 16-byte digest, which gives 24 characters of base64. Encoding the 32 hex digits
// instead would give 44 characters and a different Content-MD5 value.
std::string contentMD5(const std::string& bytes) {
  const std::string digest = fake::md5Raw(bytes);
  return platform::base64Encoded(digest.data(), digest.size());
}

// A default Reply stands for a request that got no answer: answered is false and status is 0.
// Tests of dropped or stalled connections check `answered`, because the other fields then hold
// only their defaults.
struct Reply {
  bool answered = false;
  int status = 0;
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    // The library's header map ignores case, so "ETag" and "etag" find the same entry. An absent
    // header and an empty one both come back as "".
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  // Parses the body anew at each call and returns the root by value. A body that is not XML gives
  // an empty element, so code() is "" for it. Callers that keep the pointers all() returns first
  // store the element in a named variable, since a temporary root would be gone after the
  // statement.
  fake::XMLElement xml() const {
    auto root = fake::parseXML(body);
    return root ? *root : fake::XMLElement{};
  }
  std::string code() const { return xml().childText("Code"); }
};

// Tests fill this by position, as in {"GET", "x", {}, {}, "", {}, true, "nobucket"}, so the order
// of the fields is part of its use. A new field belongs at the end, with a default.
struct Send {
  std::string method = "GET";
  std::string key{};  // decoded; "" addresses the bucket
  QueryPairs query{};
  Headers headers{};
  std::string body{};
  // When set, this text is sent and signed as it stands, even if it is not the hash of the body or
  // no hash at all. The signing tests depend on that.
  std::optional<std::string> payloadHash{};  // default: the body's SHA-256
  bool sign = true;
  std::string bucket = "docs";
  // True leaves both bucket and key out of the path, so with the default base path the request
  // goes to "/s3/" and lists the buckets.
  bool accountLevel = false;
};

// A client that speaks to the fake the way an S3 client does, with nothing of the system's own.
class Wire {
 public:
  // Signs with the key the endpoint holds now.
  explicit Wire(const FakeDriveEndpoint& drive)
      : drive_(drive), credentials_(drive.credentials()), http_("127.0.0.1", drive.port()) {
    // send() has already percent-encoded the path and signed that form. A second encoding by the
    // library would turn "%20" into "%2520", and the signature would no longer match what arrives.
    http_.set_url_encode(false);
    // Bounds the wait for an answer at ten seconds, so a request that is never answered comes back
    // as an unanswered Reply instead of blocking the test run.
    http_.set_read_timeout(10, 0);
    http_.set_keep_alive(true);
    http_.set_tcp_nodelay(true);
  }

  void setReadTimeout(std::chrono::milliseconds timeout) {
    // The library takes whole seconds and the rest in microseconds: 300 ms becomes 0 and 300000,
    // and 1500 ms becomes 1 and 500000.
    http_.set_read_timeout(timeout.count() / 1000, (timeout.count() % 1000) * 1000);
  }

  // Builds the path and query once, in encoded form, and uses the same text for signing and
  // sending. The two must stay identical, or the endpoint computes another signature.
  Reply send(const Send& s) {
    std::string path = drive_.settings().basePath + "/";
    if (!s.accountLevel) {
      path += fake::uriEncode(s.bucket);
      if (!s.key.empty()) path += "/" + fake::uriEncodePath(s.key);
    }
    // The canonical form is sorted by name and percent-encoded, whatever order the caller used:
    // {move, from, to} goes out as "from=...&move=&to=...". Tests that compare a logged query
    // expect this order.
    std::string query = fake::canonicalQuery(s.query);
    Headers headers = s.headers;
    // Signature Version 4 covers the host, so it takes part in signing here. The loop below leaves
    // it out of the request because the library writes its own Host header, which must have this
    // same value.
    headers["host"] = "127.0.0.1:" + std::to_string(drive_.port());
    std::string payload = s.payloadHash.value_or(sha256Hex(s.body));
    if (s.sign) {
      // The signer returns the headers to add, which are written over the caller's where the names
      // are equal. It signs with the credentials copied at construction, not with those the
      // endpoint holds now.
      for (auto& [name, value] :
           fake::signForTests(s.method, path, s.query, headers, payload, credentials_, platform::now())) {
        headers[name] = value;
      }
    } else {
      // An unsigned request still carries its payload hash, so the missing signature is what gets
      // it refused.
      headers["x-amz-content-sha256"] = payload;
    }
    httplib::Request request;
    request.method = s.method;
    request.path = query.empty() ? path : path + "?" + query;
    for (const auto& [name, value] : headers) {
      if (name != "host") request.headers.emplace(name, value);
    }
    request.body = s.body;
    auto result = http_.send(request);
    Reply reply;
    // There is no result when the connection was refused, was closed without an answer or timed
    // out. The default Reply then reports it through answered == false.
    if (!result) return reply;
    reply.answered = true;
    reply.status = result->status;
    reply.body = result->body;
    reply.headers = result->headers;
    return reply;
  }

  Reply put(const std::string& key, const std::string& body, Headers headers = {}) {
    return send({"PUT", key, {}, std::move(headers), body});
  }
  Reply get(const std::string& key) { return send({"GET", key}); }
  Reply changes(std::int64_t since, std::int64_t max = 1000) {
    return send({"GET", "", {{"changes", ""}, {"since", std::to_string(since)}, {"max", std::to_string(max)}}});
  }

 private:
  // Held by reference, so the endpoint must outlive the Wire. Its base path and port are read
  // again for each request, while the connection keeps the port it was built with.
  const FakeDriveEndpoint& drive_;
  // A copy taken at construction. If a test changes the endpoint's key or secret afterwards, this
  // Wire goes on signing with the old one, which is how the refused-signature cases come about.
  VabeKit::DriveS3Credentials credentials_;
  httplib::Client http_;
};

// "+" for blanks, then percent escapes: how a client reads keys of an encoding-type=url listing.
std::string listedKey(const std::string& text) {
  std::string plus = text;
  // The blanks must be restored before the escapes are decoded. "d+e%2Ff%2Bg.txt" becomes "d
  // e%2Ff%2Bg.txt" and then "d e/f+g.txt"; in the other order the real plus would turn into a
  // blank too.
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return fake::percentDecode(plus, false);
}

struct Listing {
  std::vector<std::string> objects;
  std::vector<std::string> prefixes;
  // Counts the requests made, so a test can check where the pages were cut and not just what they
  // held together.
  int pages = 0;
};

// Follows a listing from page to page and joins the results in the order received. `base` holds
// the test's own parameters; the listing version, the encoding and the position are added here.
Listing listAll(Wire& wire, QueryPairs base, bool v1 = false) {
  Listing listing;
  std::optional<std::string> next;
  do {
    // Starts from `base` again for each page, so a query never carries the position of an earlier
    // page as well as the current one.
    QueryPairs query = base;
    if (!v1) query.emplace_back("list-type", "2");
    query.emplace_back("encoding-type", "url");
    if (next) query.emplace_back(v1 ? "marker" : "continuation-token", *next);
    Reply reply = wire.send({"GET", "", query});
    EXPECT_EQ(reply.status, 200) << reply.body;
    fake::XMLElement root = reply.xml();
    EXPECT_EQ(root.name, "ListBucketResult");
    for (const auto* contents : root.all("Contents")) listing.objects.push_back(listedKey(contents->childText("Key")));
    for (const auto* common : root.all("CommonPrefixes")) listing.prefixes.push_back(listedKey(common->childText("Prefix")));
    ++listing.pages;
    // Cleared first, so the loop ends unless this page says it is truncated. The limit of 100
    // pages in the loop's condition stops a listing whose position never advances; the page count
    // then fails the test.
    next.reset();
    if (root.childText("IsTruncated") == "true") {
      // The version 1 marker is a key and arrives encoded, so it is decoded here and encoded again
      // by send(). The version 2 token is opaque and goes back unchanged.
      next = v1 ? listedKey(root.childText("NextMarker")) : root.childText("NextContinuationToken");
    }
  } while (next && listing.pages < 100);
  return listing;
}

class FakeDriveEndpointTest : public ::testing::Test {
 protected:
  // Must be declared before `wire`, whose constructor reads the port and credentials of an
  // endpoint that is already serving. Members are destroyed in reverse, so the Wire also goes
  // first. Each test gets a fresh pair, with no objects, log or faults from another test.
  FakeDriveEndpoint drive;
  Wire wire{drive};
};

// ---------------------------------------------------------------------------------------------

TEST_F(FakeDriveEndpointTest, ListingsPageByDelimiterPrefixTokenAndMarker) {
  // Keys sort by unsigned bytes, so the one starting with 0xC3 comes after "z.txt" (0x7A). Each
  // object holds its own key as content, which makes its etag easy to predict.
  for (const char* key : {"a.txt", "b/1.txt", "b/2.txt", "b/c/3.txt", "d e/f+g.txt", "z.txt", "\xC3\xBC/x.txt"}) {
    drive.putObject(key, key);
  }
  const std::string umlaut = "\xC3\xBC/";
  struct Case {
    std::string name;
    QueryPairs query;
    bool v1;
    // Becomes maxKeysCap, the endpoint's own limit on a page, as opposed to the max-keys a query
    // asks for.
    std::size_t cap;
    std::vector<std::string> objects;
    std::vector<std::string> prefixes;
    int pages;
  };
  // A common prefix fills one place on a page, like an object. At the top level there are five
  // entries, so pages of two are [a.txt, b/], [d e/, z.txt] and [\xC3\xBC/]: three pages. With a
  // cap of 2, the seven keys take four pages although the query asks for 1000.
  const std::vector<Case> cases{
      {"top level by twos", {{"delimiter", "/"}, {"max-keys", "2"}}, false, 1000,
       {"a.txt", "z.txt"}, {"b/", "d e/", umlaut}, 3},
      {"one folder by ones", {{"prefix", "b/"}, {"delimiter", "/"}, {"max-keys", "1"}}, false, 1000,
       {"b/1.txt", "b/2.txt"}, {"b/c/"}, 3},
      {"everything, in byte order", {}, false, 1000,
       {"a.txt", "b/1.txt", "b/2.txt", "b/c/3.txt", "d e/f+g.txt", "z.txt", "\xC3\xBC/x.txt"}, {}, 1},
      {"small pages on demand", {{"max-keys", "1000"}}, false, 2,
       {"a.txt", "b/1.txt", "b/2.txt", "b/c/3.txt", "d e/f+g.txt", "z.txt", "\xC3\xBC/x.txt"}, {}, 4},
      {"start-after", {{"start-after", "b/2.txt"}}, false, 1000,
       {"b/c/3.txt", "d e/f+g.txt", "z.txt", "\xC3\xBC/x.txt"}, {}, 1},
      {"version 1 with markers", {{"delimiter", "/"}, {"max-keys", "2"}}, true, 1000,
       {"a.txt", "z.txt"}, {"b/", "d e/", umlaut}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, including those that use the usual 1000, so that no case runs with the
    // cap of the one before it.
    drive.configure([&](FakeDriveSettings& s) { s.maxKeysCap = c.cap; });
    Listing listing = listAll(wire, c.query, c.v1);
    EXPECT_EQ(listing.objects, c.objects);
    EXPECT_EQ(listing.prefixes, c.prefixes);
    EXPECT_EQ(listing.pages, c.pages);
  }

  // Looks at the text of the answer itself, since parsing and decoding in listAll would hide how
  // keys and etags are written: a blank as "+", slash and plus as escapes, and the etag's quotes
  // as entities.
  Reply raw = wire.send({"GET", "", {{"list-type", "2"}, {"encoding-type", "url"}, {"prefix", "d e/"}}});
  EXPECT_NE(raw.body.find("<Key>d+e%2Ff%2Bg.txt</Key>"), std::string::npos) << raw.body;
  EXPECT_NE(raw.body.find("<ETag>&quot;" + md5Hex("d e/f+g.txt") + "&quot;</ETag>"), std::string::npos);
  // A token the endpoint did not hand out is refused, not taken for a key to continue from.
  EXPECT_EQ(wire.send({"GET", "", {{"list-type", "2"}, {"continuation-token", "bogus"}}}).code(), "InvalidArgument");

  // The last two values are an empty bucket and accountLevel = true, which asks for the list of
  // buckets.
  Reply buckets = wire.send({"GET", "", {}, {}, "", {}, true, "", true});
  ASSERT_EQ(buckets.status, 200);
  EXPECT_EQ(buckets.xml().name, "ListAllMyBucketsResult");
  EXPECT_EQ(buckets.xml().child("Buckets")->child("Bucket")->childText("Name"), "docs");
}

TEST_F(FakeDriveEndpointTest, KeysThatAreNotUtf8AreListedByTheirEscapedBytes) {
  // As a real S3 store does: such a key can only be listed with encoding-type=url.
  for (const char* key : {"caf\xE9.txt", "dir\xFF/in.txt", "dir\xFF/out.txt"}) drive.putObject(key, key);
  // listedKey turns the escapes back into the original bytes, so the results compare equal to keys
  // that are not valid UTF-8.
  Listing top = listAll(wire, {{"delimiter", "/"}});
  EXPECT_EQ(top.objects, std::vector<std::string>{"caf\xE9.txt"});
  EXPECT_EQ(top.prefixes, std::vector<std::string>{"dir\xFF/"});
  // One key a page makes the listing continue from a key that holds the byte 0xFF, so the
  // continuation token has to carry such a position too. Two keys give two pages.
  Listing inside = listAll(wire, {{"prefix", "dir\xFF/"}, {"max-keys", "1"}});
  EXPECT_EQ(inside.objects, (std::vector<std::string>{"dir\xFF/in.txt", "dir\xFF/out.txt"}));
  EXPECT_EQ(inside.pages, 2);

  Reply raw = wire.send({"GET", "", {{"list-type", "2"}, {"encoding-type", "url"}, {"delimiter", "/"}}});
  EXPECT_NE(raw.body.find("<Key>caf%E9.txt</Key>"), std::string::npos) << raw.body;
  EXPECT_NE(raw.body.find("<Prefix>dir%FF%2F</Prefix>"), std::string::npos) << raw.body;
}

// A store takes any bytes in a key, line breaks too, sent percent-encoded: other programs write
// such keys, and the client must be able to read, copy and remove them.
TEST_F(FakeDriveEndpointTest, KeysHoldingLineBreaksAreKeptListedAndServed) {
  struct Case {
    std::string folder;         // the key's first part, with its line break
    std::string encodedFolder;  // as an encoding-type=url listing names it
  };
  const Case cases[] = {{"nl\nname", "nl%0Aname"}, {"cr\rname", "cr%0Dname"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.folder));
    const std::string key = c.folder + "/other.txt";
    const std::string copy = c.folder + "/copy.txt";
    EXPECT_EQ(wire.put(key, "other").status, 200);
    ASSERT_TRUE(drive.object(key));
    EXPECT_EQ(drive.object(key)->content, "other");
    Reply got = wire.get(key);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "other");
    EXPECT_EQ(wire.send({"HEAD", key}).header("Content-Length"), "5");
    // The source key travels in a header, which cannot hold a raw line break, so it must be
    // percent-encoded.
    Reply copied = wire.send({"PUT", copy, {}, {{"x-amz-copy-source", "/docs/" + fake::uriEncodePath(key)}}});
    EXPECT_EQ(copied.status, 200) << copied.body;

    Listing top = listAll(wire, {{"delimiter", "/"}});
    EXPECT_EQ(top.prefixes, std::vector<std::string>{c.folder + "/"});
    Listing inside = listAll(wire, {{"prefix", c.folder + "/"}});
    // "copy.txt" sorts before "other.txt" under the same folder, so the copy comes first although
    // it was written second.
    EXPECT_EQ(inside.objects, (std::vector<std::string>{copy, key}));
    Reply raw = wire.send({"GET", "", {{"list-type", "2"}, {"encoding-type", "url"}, {"delimiter", "/"}}});
    EXPECT_NE(raw.body.find("<Prefix>" + c.encodedFolder + "%2F</Prefix>"), std::string::npos) << raw.body;
    // Unencoded, the key is XML text, which keeps a line feed and needs a carriage return escaped.
    Reply plain = wire.send({"GET", "", {{"list-type", "2"}, {"prefix", c.folder + "/"}}});
    ASSERT_EQ(plain.status, 200) << plain.body;
    // Kept in a variable because `contents` holds pointers to its children.
    const fake::XMLElement root = plain.xml();
    const auto contents = root.all("Contents");
    ASSERT_EQ(contents.size(), 2u) << plain.body;
    // Index 1 is the original key, as the copy sorts first. The comparison includes the line
    // break, so a parser or writer that changed it to another character would fail here.
    EXPECT_EQ(contents[1]->childText("Key"), key);

    // Both objects must go before the next case, whose top-level listing expects exactly one
    // folder.
    EXPECT_EQ(wire.send({"DELETE", copy}).status, 204);
    EXPECT_EQ(wire.send({"DELETE", key}).status, 204);
    EXPECT_FALSE(drive.object(key));
    EXPECT_EQ(wire.get(key).code(), "NoSuchKey");
  }
}

TEST_F(FakeDriveEndpointTest, ObjectsCarryTheirHeadersAndMissingOnesAnswer404) {
  drive.putObject("notes/a.txt", "hello world", {"text/plain", {{"x-amz-meta-owner", "me"}, {"cache-control", "no-cache"}}});
  Reply got = wire.get("notes/a.txt");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello world");
  EXPECT_EQ(got.header("ETag"), "\"" + md5Hex("hello world") + "\"");
  EXPECT_EQ(got.header("Content-Type"), "text/plain");
  EXPECT_EQ(got.header("x-amz-meta-owner"), "me");
  EXPECT_EQ(got.header("cache-control"), "no-cache");
  EXPECT_NE(got.header("Last-Modified").find(" GMT"), std::string::npos);

  // A HEAD answer gives the length of the object, 11 for "hello world", but sends no body.
  Reply head = wire.send({"HEAD", "notes/a.txt"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "11");
  EXPECT_TRUE(head.body.empty());

  // Both ends of a range are inclusive and count from 0: bytes 6 to 10 of "hello world" are the
  // five bytes of "world".
  Reply range = wire.send({"GET", "notes/a.txt", {}, {{"Range", "bytes=6-10"}}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "world");

  Reply missing = wire.get("notes/none.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.code(), "NoSuchKey");
  // An error document cannot be sent in answer to HEAD, so the status is all a client learns about
  // a missing object.
  Reply missingHead = wire.send({"HEAD", "notes/none.txt"});
  EXPECT_EQ(missingHead.status, 404);
  EXPECT_TRUE(missingHead.body.empty());
  EXPECT_EQ(wire.send({"GET", "x", {}, {}, "", {}, true, "nobucket"}).code(), "NoSuchBucket");

  // 1024 bytes is the longest key accepted; one byte more is refused with KeyTooLongError.
  const std::string longest(1024, 'k');
  EXPECT_EQ(wire.put(longest, "x").status, 200);
  EXPECT_EQ(wire.get(longest).body, "x");
  EXPECT_EQ(wire.put(longest + "k", "x").code(), "KeyTooLongError");
}

TEST_F(FakeDriveEndpointTest, ByteRangesAreServedAsS3ServesThem) {
  drive.putObject("digits.txt", "0123456789");
  drive.putObject("empty.txt", "");
  struct Case {
    std::string method, key, range;
    int status;
    std::string body, contentRange, contentLength;
  };
  // For the ten bytes of digits.txt, "-3" starts at 10 - 3 = 7, "-30" is longer than the object
  // and gives the whole of it, still as a 206, and "8-100" is cut to end at 9. A range starting at
  // 10 or asking for the last 0 bytes holds nothing and gets 416, as does a range of an empty
  // object.
  const Case cases[] = {
      {"GET", "digits.txt", "bytes=2-5", 206, "2345", "bytes 2-5/10", "4"},
      {"GET", "digits.txt", "bytes=7-", 206, "789", "bytes 7-9/10", "3"},
      {"GET", "digits.txt", "bytes=-3", 206, "789", "bytes 7-9/10", "3"},
      {"GET", "digits.txt", "bytes=-30", 206, "0123456789", "bytes 0-9/10", "10"},
      {"GET", "digits.txt", "bytes=8-100", 206, "89", "bytes 8-9/10", "2"},
      {"GET", "digits.txt", "bytes=0-0", 206, "0", "bytes 0-0/10", "1"},
      {"HEAD", "digits.txt", "bytes=2-5", 206, "", "bytes 2-5/10", "4"},
      // Several ranges at once: S3 sends the whole object.
      {"GET", "digits.txt", "bytes=0-1,4-5", 200, "0123456789", "", "10"},
      {"GET", "digits.txt", "bytes=10-", 416, "", "bytes */10", ""},
      {"GET", "digits.txt", "bytes=-0", 416, "", "bytes */10", ""},
      {"GET", "empty.txt", "bytes=0-", 416, "", "bytes */0", ""},
      {"HEAD", "digits.txt", "bytes=10-20", 416, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.key + " " + c.range);
    Reply reply = wire.send({c.method, c.key, {}, {{"Range", c.range}}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Range"), c.contentRange);
    // An unsatisfiable range has no object bytes or etag to compare, so the case ends here. The
    // error code is read for GET alone, since HEAD has no body to carry it.
    if (c.status == 416) {
      if (c.method == "GET") {
        EXPECT_EQ(reply.code(), "InvalidRange") << reply.body;
      }
      continue;
    }
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Content-Length"), c.contentLength);
    // The cases that get this far all read digits.txt. The etag is that of the whole object even
    // when just a part was sent.
    EXPECT_EQ(reply.header("ETag"), "\"" + md5Hex("0123456789") + "\"");
  }
  // Preconditions come before the range.
  EXPECT_EQ(wire.send({"GET", "digits.txt", {}, {{"Range", "bytes=0-1"}, {"If-None-Match", "*"}}}).status, 304);
  EXPECT_EQ(wire.send({"GET", "digits.txt", {}, {{"Range", "bytes=0-1"}, {"If-Match", "\"other\""}}}).status, 412);
}

TEST_F(FakeDriveEndpointTest, AnAnswerKeepsTheBytesItStartedWithWhileTheObjectIsReplaced) {
  std::string large(4 << 20, '\0');
  // Within 256 bytes each value is different, and each block of 4096 is shifted by one against the
  // block before: byte 0 is 0 and byte 4096 is 1. Bytes sent from a neighbouring position or block
  // therefore fail the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + i / 4096);
  drive.putObject("big.bin", large);
  // Objects share their bytes: reading one copies none of them.
  EXPECT_EQ(drive.object("big.bin")->content.shared(), drive.object("big.bin")->content.shared());

  // The pause after half of the body leaves about 300 ms in which the object can be replaced while
  // its answer is still being sent.
  drive.addFault(FakeDriveFault::stallMidBody(std::chrono::milliseconds(300)).on("GET", "/docs/big.bin"));
  auto reading = std::async(std::launch::async, [&] {
    // The request blocks its thread until the answer is complete, so it gets a connection of its
    // own and leaves `wire` free for the test.
    Wire other(drive);
    return other.send({"GET", "big.bin", {}, {{"Range", "bytes=1024-"}}});
  });
  // Once the request has its status, its answer is fixed; replace the object under it.
  for (;;) {
    auto gets = drive.requests({"GET", "/docs/big.bin"});
    if (!gets.empty() && gets.back().status != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  drive.putObject("big.bin", "replaced");
  Reply reply = reading.get();
  EXPECT_EQ(reply.status, 206);
  // Compared inside EXPECT_TRUE, so a failure prints the short message and not two strings of
  // about 4 MiB.
  EXPECT_TRUE(reply.body == large.substr(1024)) << "the answer changed under the client";
  EXPECT_EQ(wire.get("big.bin").body, "replaced");
}

TEST_F(FakeDriveEndpointTest, ConditionalPutsRefuseWhatNoLongerHolds) {
  const std::string stored = "stored";
  struct Case {
    std::string name;
    bool exists;
    std::string header;
    std::string value;  // "<etag>" stands for the stored object's etag
    int missingIfMatchStatus;
    int status;
    std::string code;
  };
  const std::vector<Case> cases{
      {"create where nothing is", false, "If-None-Match", "*", 412, 200, ""},
      {"create over an object", true, "If-None-Match", "*", 412, 412, "PreconditionFailed"},
      {"replace the version read", true, "If-Match", "<etag>", 412, 200, ""},
      {"replace a stale version", true, "If-Match", "\"stale\"", 412, 412, "PreconditionFailed"},
      {"replace a vanished object", false, "If-Match", "\"stale\"", 412, 412, "PreconditionFailed"},
      {"replace a vanished object, 404 store", false, "If-Match", "\"stale\"", 404, 404, "NoSuchKey"},
  };
  // Gives each case a key of its own, "put/0", "put/1" and so on, so "nothing is there" holds for
  // a case whatever the earlier ones stored.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.configure([&](FakeDriveSettings& s) { s.missingIfMatchStatus = c.missingIfMatchStatus; });
    std::string key = "put/" + std::to_string(index++);
    if (c.exists) drive.putObject(key, stored);
    // Etags are stored without quotes but travel between them, so the current one is quoted here
    // before it goes into the header.
    std::string value = c.value == "<etag>" ? "\"" + md5Hex(stored) + "\"" : c.value;
    Reply reply = wire.put(key, "new", {{c.header, value}, {"Content-Type", "text/plain"}});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.code(), c.code);
    auto object = drive.object(key);
    if (c.status == 200) {
      EXPECT_EQ(reply.header("ETag"), "\"" + md5Hex("new") + "\"");
      ASSERT_TRUE(object);
      EXPECT_EQ(object->content, "new");
      EXPECT_EQ(object->contentType, "text/plain");
    } else {
      // A refused write must leave things as they were: the old content where an object existed,
      // and still no object where there was none.
      EXPECT_EQ(object ? object->content : "", c.exists ? stored : "");
    }
  }
}

TEST_F(FakeDriveEndpointTest, AStoreIgnoringWriteConditionsWritesAnyway) {
  drive.putObject("w.txt", "stored");
  drive.configure([](FakeDriveSettings& s) { s.conditionalWrites = false; });
  EXPECT_EQ(wire.put("w.txt", "over", {{"If-Match", "\"stale\""}}).status, 200);
  EXPECT_EQ(wire.put("w.txt", "again", {{"If-None-Match", "*"}}).status, 200);
  // With conditions ignored, an If-Match on a key that does not exist creates the object as well.
  EXPECT_EQ(wire.put("fresh.txt", "new", {{"If-Match", "\"probe\""}}).status, 200);
  EXPECT_EQ(drive.object("w.txt")->content, "again");
  EXPECT_EQ(drive.object("fresh.txt")->content, "new");
}

TEST_F(FakeDriveEndpointTest, MultipartUploadsCompleteAbortAndReportErrorsInside200) {
  // Starts an upload and gives its id. The Content-Type sent here becomes that of the finished
  // object; the one sent with the completion describes just the XML document.
  auto create = [&](const std::string& key) {
    Reply created = wire.send({"POST", key, {{"uploads", ""}}, {{"Content-Type", "text/plain"}}});
    EXPECT_EQ(created.status, 200);
    return created.xml().childText("UploadId");
  };
  auto part = [&](const std::string& key, const std::string& id, int number, const std::string& body) {
    Reply reply = wire.send({"PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", id}}, {}, body});
    EXPECT_EQ(reply.status, 200);
    std::string etag = reply.header("ETag");
    // Strips the quotes around the etag. The size check matters for a missing header: substr(1,
    // ...) on an empty string throws.
    return etag.size() > 1 ? etag.substr(1, etag.size() - 2) : etag;
  };
  // Part numbers come from the position in `etags`, starting at 1, so the etags must be given in
  // part order.
  auto complete = [&](const std::string& key, const std::string& id, const std::vector<std::string>& etags,
                      Headers headers = {}) {
    std::string document = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < etags.size(); ++i) {
      document += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>\"" + etags[i] + "\"</ETag></Part>";
    }
    document += "</CompleteMultipartUpload>";
    headers["Content-Type"] = "application/xml";
    return wire.send({"POST", key, {{"uploadId", id}}, headers, document});
  };

  std::string id = create("big.bin");
  ASSERT_FALSE(id.empty());
  // Values between braces are evaluated from left to right, so part 1 is uploaded before part 2.
  std::vector<std::string> etags{part("big.bin", id, 1, "hello "), part("big.bin", id, 2, "world")};
  Reply done = complete("big.bin", id, etags);
  ASSERT_EQ(done.status, 200) << done.body;
  // A multipart etag is the MD5 of the parts' raw digests joined together, here 2 x 16 = 32 bytes,
  // followed by "-2" for two parts. It differs from the MD5 of "hello world".
  std::string expected = md5Hex(fake::md5Raw("hello ") + fake::md5Raw("world")) + "-2";
  EXPECT_EQ(done.xml().childText("ETag"), "\"" + expected + "\"");
  EXPECT_EQ(drive.object("big.bin")->content, "hello world");
  EXPECT_EQ(drive.object("big.bin")->contentType, "text/plain");
  EXPECT_TRUE(drive.openUploads().empty());

  // The store reports a failed completion inside a 200 answer; nothing is written.
  id = create("again.bin");
  etags = {part("again.bin", id, 1, "x")};
  // Requiring the parameter "uploadId" limits the fault to the completion: a POST that starts an
  // upload carries "uploads", and parts are sent with PUT.
  drive.addFault(FakeDriveFault::errorIn200("InternalError", "We encountered an internal error.").on("POST", "/docs/again.bin", "uploadId"));
  Reply inside = complete("again.bin", id, etags);
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.xml().name, "Error");
  EXPECT_EQ(inside.code(), "InternalError");
  EXPECT_FALSE(drive.object("again.bin"));
  // The fault answered without applying anything, so the upload is still open and can be aborted.
  // A second abort finds no such upload.
  EXPECT_EQ(wire.send({"DELETE", "again.bin", {{"uploadId", id}}}).status, 204);
  EXPECT_EQ(drive.abortedUploads(), std::vector<std::string>{id});
  EXPECT_EQ(wire.send({"DELETE", "again.bin", {{"uploadId", id}}}).code(), "NoSuchUpload");

  // Unfinished uploads are listed, under a prefix when one is asked for.
  std::string open = create("open/one.bin");
  create("elsewhere.bin");
  Reply listed = wire.send({"GET", "", {{"uploads", ""}, {"prefix", "open/"}}});
  ASSERT_EQ(listed.status, 200) << listed.body;
  const fake::XMLElement document = listed.xml();
  auto uploads = document.all("Upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]->childText("Key"), "open/one.bin");
  EXPECT_EQ(uploads[0]->childText("UploadId"), open);
  // Counts "open/one.bin" and "elsewhere.bin". The prefix narrows the listing over HTTP, while
  // openUploads() reports both; the completed and the aborted upload are gone.
  EXPECT_EQ(drive.openUploads().size(), 2u);

  // The write condition travels on the completion.
  id = create("big.bin");
  etags = {part("big.bin", id, 1, "other")};
  Reply refused = complete("big.bin", id, etags, {{"If-None-Match", "*"}});
  EXPECT_EQ(refused.status, 412);
  // The refused completion left its upload open: the same id is still known here, and the answer
  // is about the wrong etag, not a missing upload.
  EXPECT_EQ(complete("big.bin", id, {"wrong"}).code(), "InvalidPart");
  EXPECT_EQ(drive.object("big.bin")->content, "hello world");
}

TEST_F(FakeDriveEndpointTest, CopiesHonourSourceAndDestinationConditions) {
  // putObject gives the etag without quotes, so the cases add them where it goes into a header or
  // is compared with an answer.
  const std::string etag = drive.putObject("a b/c.txt", "source", {"text/plain", {{"x-amz-meta-owner", "me"}}});
  drive.putObject("taken.txt", "taken");
  struct Case {
    std::string name;
    std::string destination;
    Headers headers;
    int status;
    std::string code;
  };
  const std::string source = "/docs/a%20b/c.txt";
  const std::vector<Case> cases{
      {"metadata copied", "copy1.txt", {{"x-amz-copy-source", source}, {"x-amz-metadata-directive", "COPY"}}, 200, ""},
      {"metadata replaced", "copy2.txt",
       {{"x-amz-copy-source", source}, {"x-amz-metadata-directive", "REPLACE"}, {"Content-Type", "text/x"}, {"x-amz-meta-quillmere-move", "T1"}},
       200, ""},
      {"source etag holds", "copy3.txt", {{"x-amz-copy-source", source}, {"x-amz-copy-source-if-match", "\"" + etag + "\""}}, 200, ""},
      {"source changed", "copy4.txt", {{"x-amz-copy-source", source}, {"x-amz-copy-source-if-match", "\"e1\""}}, 412, "PreconditionFailed"},
      {"destination taken", "taken.txt", {{"x-amz-copy-source", source}, {"If-None-Match", "*"}}, 412, "PreconditionFailed"},
      {"source missing", "copy5.txt", {{"x-amz-copy-source", "/docs/none.txt"}}, 404, "NoSuchKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = wire.send({"PUT", c.destination, {}, c.headers});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.code(), c.code);
    if (c.status == 200) {
      EXPECT_EQ(reply.xml().name, "CopyObjectResult");
      // The copy has the same bytes as the source, which was written in one piece, so its etag is
      // the same even when the metadata was replaced.
      EXPECT_EQ(reply.xml().childText("ETag"), "\"" + etag + "\"");
      EXPECT_EQ(drive.object(c.destination)->content, "source");
    }
  }
  EXPECT_EQ(drive.object("copy1.txt")->metadata, (std::map<std::string, std::string>{{"x-amz-meta-owner", "me"}}));
  // REPLACE drops the source's metadata instead of merging into it: the owner entry is gone and
  // just what came with the copy request remains.
  EXPECT_EQ(drive.object("copy2.txt")->metadata, (std::map<std::string, std::string>{{"x-amz-meta-quillmere-move", "T1"}}));
  EXPECT_EQ(drive.object("copy2.txt")->contentType, "text/x");
  EXPECT_EQ(drive.object("taken.txt")->content, "taken");
}

TEST_F(FakeDriveEndpointTest, ConditionalDeletesFollowTheSetting) {
  const std::string probe = "tmp/.quillmere-probe-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  struct Case {
    std::string name;
    bool honoured;
    int missingStatus;
    bool exists;
    std::string ifMatch;  // "<etag>": the object's own
    int status;
    bool removed;
  };
  const std::vector<Case> cases{
      {"probe, honoured", true, 412, false, "\"probe\"", 412, false},
      {"probe, honoured by a 404 store", true, 404, false, "\"probe\"", 404, false},
      {"probe, ignored", false, 412, false, "\"probe\"", 204, false},
      {"stale etag, honoured", true, 412, true, "\"stale\"", 412, false},
      {"stale etag, ignored", false, 412, true, "\"stale\"", 204, true},
      {"current etag", true, 412, true, "<etag>", 204, true},
      {"no condition", true, 412, true, "", 204, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.configure([&](FakeDriveSettings& s) {
      s.conditionalDeletes = c.honoured;
      s.missingIfMatchStatus = c.missingStatus;
    });
    std::string key = c.exists ? "del/object.txt" : probe;
    std::string etag = c.exists ? drive.putObject(key, "x") : "";
    // Read after the object was seeded, because putObject itself adds a row to the feed.
    std::int64_t head = drive.feedHead();
    Headers headers;
    if (!c.ifMatch.empty()) headers["If-Match"] = c.ifMatch == "<etag>" ? "\"" + etag + "\"" : c.ifMatch;
    Reply reply = wire.send({"DELETE", key, {}, headers});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(!drive.object(key), c.removed || !c.exists);
    // A row is written just when an object was really removed. Deleting a missing key can answer
    // 204 and still leave the feed where it was, as in the ignored probe.
    EXPECT_EQ(drive.feedHead(), head + (c.removed ? 1 : 0));
    // Clears the way for the next case, which may use the same key. Passing false keeps this
    // cleanup out of the feed.
    drive.removeObject(key, "", false);
  }
}

TEST_F(FakeDriveEndpointTest, ServiceMoveMovesFilesAndFoldersOrSaysWhyNot) {
  struct Case {
    std::string name;
    // May be empty, in which case the endpoint keeps its original settings for the case.
    std::function<void(FakeDriveSettings&)> settings;
    std::string from;
    std::string to;
    int status;
    std::string code;
  };
  // The cases run in order on the same objects, and the final key list is the sum of their
  // effects. A case added here that succeeds changes that list and the feed positions checked
  // below.
  const std::vector<Case> cases{
      {"file", {}, "m/a.txt", "m/moved.txt", 200, ""},
      {"folder", {}, "f/", "g/", 200, ""},
      {"onto a taken path", {}, "m/b.txt", "m/c.txt", 409, "PathTaken"},
      {"onto a taken path, 412 store", [](auto& s) { s.pathTakenStatus = 412; }, "m/b.txt", "m/c.txt", 412, "PreconditionFailed"},
      {"folder into itself", {}, "h/", "h/sub/", 400, "FolderIntoItself"},
      {"folder too large", [](auto& s) { s.moveFolderLimit = 1; }, "h/", "k/", 400, "FolderTooLarge"},
      {"nothing there", {}, "none.txt", "n.txt", 404, "NoSuchKey"},
      {"not offered, 405", [](auto& s) { s.moveMode = FakeMoveMode::methodNotAllowed; }, "m/b.txt", "m/x.txt", 405, "MethodNotAllowed"},
      {"not offered, 501", [](auto& s) { s.moveMode = FakeMoveMode::notImplemented; }, "m/b.txt", "m/x.txt", 501, ""},
  };
  for (const char* key : {"m/a.txt", "m/b.txt", "m/c.txt", "f/1.txt", "f/sub/2.txt", "h/1.txt", "h/2.txt"}) {
    drive.putObject(key, key);
  }
  const std::string etag = md5Hex("m/a.txt");
  const FakeDriveSettings original = drive.settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.configure([&](FakeDriveSettings& s) {
      // Puts back the snapshot before applying the case's change, so a refusal mode set for one
      // case does not reach the next.
      s = original;
      if (c.settings) c.settings(s);
    });
    std::int64_t head = drive.feedHead();
    Reply reply = wire.send({"POST", "", {{"move", ""}, {"from", c.from}, {"to", c.to}}});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.code(), c.code);
    // A move that was refused must leave no row, or a reader of the feed would follow a move that
    // never took place.
    if (c.status != 200) { EXPECT_EQ(drive.feedHead(), head); }
  }
  EXPECT_EQ(drive.keys(), (std::vector<std::string>{"g/1.txt", "g/sub/2.txt", "h/1.txt", "h/2.txt", "m/b.txt",
                                                    "m/c.txt", "m/moved.txt"}));
  EXPECT_EQ(drive.object("m/moved.txt")->etag, etag);
  auto feed = drive.feed();
  // The feed holds seven puts, one row for the file move and one for each of the two objects in
  // the moved folder: ten rows. The third from the end, number 8, is the file move. The reference
  // points into the local copy `feed`.
  const FakeDriveChange& fileMove = feed[feed.size() - 3];
  EXPECT_EQ(fileMove.kind, "move");
  EXPECT_EQ(fileMove.path, "m/moved.txt");
  EXPECT_EQ(fileMove.fromPath, "m/a.txt");
  EXPECT_EQ(fileMove.etag, etag);
  // A folder move writes its rows in key order, so "f/sub/2.txt" comes after "f/1.txt".
  EXPECT_EQ(feed.back().fromPath, "f/sub/2.txt");

  auto sent = drive.requests({"POST", "", "move"});
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().query, "from=m%2Fa.txt&move=&to=m%2Fmoved.txt");
}

TEST_F(FakeDriveEndpointTest, FeedGrowsWithEveryMutationAndPagesFromAPosition) {
  // With nothing to report, "next" stays at the position asked for. Both sides are parsed, so
  // spacing and the order of the fields do not matter.
  EXPECT_EQ(nlohmann::json::parse(wire.changes(0).body),
            nlohmann::json::parse(R"({"changes": [], "next": 0, "has_more": false, "head": 0})"));

  wire.put("f/a.txt", "a", {{"Content-Type", "text/plain"}});
  wire.send({"PUT", "f/b.txt", {}, {{"x-amz-copy-source", "/docs/f/a.txt"}}});
  wire.send({"POST", "", {{"move", ""}, {"from", "f/b.txt"}, {"to", "f/c.txt"}}});
  wire.send({"DELETE", "f/a.txt"});
  // The key never existed, so this delete succeeds without adding a row. The same holds for
  // "f/none" in the batch below.
  wire.send({"DELETE", "f/never.txt"});
  drive.putObject("f/d.txt", "d");
  const std::string batch =
      "<Delete><Quiet>true</Quiet><Object><Key>f/c.txt</Key></Object><Object><Key>f/none</Key></Object></Delete>";
  wire.send({"POST", "", {{"delete", ""}}, {{"Content-Type", "application/xml"}, {"Content-MD5", contentMD5(batch)}}, batch});
  drive.expireObject("f/d.txt");
  // The record is built with seq 0 but gets the next number when it is appended, here 8.
  drive.appendFeedRecord({0, "access", "f/x.txt"});

  Reply reply = wire.changes(0);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  auto page = nlohmann::json::parse(reply.body);
  std::vector<std::string> kinds;
  for (const auto& row : page["changes"]) kinds.push_back(row["kind"]);
  // In order: the upload, the copy (also a "put"), the move, the delete of f/a.txt, the seeded
  // f/d.txt, f/c.txt from the batch, the expiry and the appended record. That makes eight rows.
  EXPECT_EQ(kinds, (std::vector<std::string>{"put", "put", "move", "delete", "put", "delete", "expire", "access"}));
  const auto& first = page["changes"][0];
  EXPECT_EQ(first["seq"], 1);
  EXPECT_EQ(first["path"], "f/a.txt");
  EXPECT_EQ(first["etag"], md5Hex("a"));
  EXPECT_EQ(first["size_bytes"], 1);
  EXPECT_EQ(first["mime_type"], "text/plain");
  EXPECT_EQ(page["changes"][2]["from_path"], "f/b.txt");
  EXPECT_EQ(page["head"], 8);
  EXPECT_EQ(page["next"], 8);
  EXPECT_EQ(page["has_more"], false);

  // `since` is exclusive: from position 2 with at most 3 rows come numbers 3, 4 and 5. The next
  // position is 5, and rows 6 to 8 are still to be read.
  auto middle = nlohmann::json::parse(wire.changes(2, 3).body);
  EXPECT_EQ(middle["changes"].size(), 3u);
  EXPECT_EQ(middle["changes"][0]["seq"], 3);
  EXPECT_EQ(middle["next"], 5);
  EXPECT_EQ(middle["has_more"], true);
  // A position beyond the head gives an empty page and is handed back as 50, not lowered to the
  // head of 8.
  auto past = nlohmann::json::parse(wire.changes(50).body);
  EXPECT_TRUE(past["changes"].empty());
  EXPECT_EQ(past["next"], 50);

  EXPECT_EQ(drive.requests({"GET", "", "changes"}).back().query, "changes=&max=1000&since=50");
}

TEST_F(FakeDriveEndpointTest, FeedShapesAndUnavailableAnswers) {
  drive.putObject("a.txt", "a");
  drive.putObject("b.txt", "b");
  drive.configure([](FakeDriveSettings& s) {
    s.feedShape.numbersAsText = true;
    // Names rows by their sequence number. Row 2 is b.txt, at index 1 of the page.
    s.feedShape.unreadableRows = {2};
    s.feedShape.head = false;
    s.feedShape.nextKey = "cursor";
    s.feedShape.quotedEtags = true;
  });
  auto shaped = nlohmann::json::parse(wire.changes(0).body);
  EXPECT_EQ(shaped["changes"][0]["seq"], "1");
  EXPECT_EQ(shaped["changes"][0]["etag"], "\"" + md5Hex("a") + "\"");
  EXPECT_FALSE(shaped["changes"][1].contains("path"));
  EXPECT_FALSE(shaped.contains("head"));
  // The position is checked as the text "2", since numbersAsText applies to it as well as to the
  // row numbers.
  EXPECT_EQ(shaped["cursor"], "2");

  struct Case {
    FakeFeedMode mode;
    int status;
    std::string contentType;
  };
  const std::vector<Case> cases{
      {FakeFeedMode::notFoundHtml, 404, "text/html"},
      {FakeFeedMode::badRequest, 400, "application/xml"},
      {FakeFeedMode::methodNotAllowed, 405, "application/xml"},
      {FakeFeedMode::notImplemented, 501, "application/xml"},
      {FakeFeedMode::plainListing, 200, "application/xml"},
      {FakeFeedMode::noContentType, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    drive.configure([&](FakeDriveSettings& s) { s.feedMode = c.mode; });
    Reply reply = wire.changes(0);
    EXPECT_EQ(reply.status, c.status);
    // header() gives "" for an empty header and for an absent one, so the last case accepts
    // either.
    EXPECT_EQ(reply.header("Content-Type"), c.contentType);
    if (c.mode == FakeFeedMode::plainListing) { EXPECT_EQ(reply.xml().name, "ListBucketResult"); }
  }
}

TEST_F(FakeDriveEndpointTest, ScriptedFaultsAnswerInsteadThenStop) {
  drive.putObject("f.txt", "contents");
  struct Case {
    std::string name;
    FakeDriveFault fault;
    int status;
    std::string code;
    std::string header;  // x-amz-error-code
    std::string body;
  };
  const std::vector<Case> cases{
      {"slow down", FakeDriveFault::error(503, "SlowDown", "Please reduce your request rate."), 503, "SlowDown", "", ""},
      {"bare 500", FakeDriveFault::error(500), 500, "", "", ""},
      {"code in a header", FakeDriveFault::error(403, "AccessDenied").withCodeHeader(), 403, "AccessDenied", "AccessDenied", ""},
      {"an HTML page", FakeDriveFault::literalAnswer(404, "text/html", "<html>gone</html>"), 404, "", "", "<html>gone</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because `on` changes the fault it is called on and the cases are const.
    FakeDriveFault fault = c.fault;
    drive.addFault(fault.on("GET", "/docs/f.txt"));
    Reply faulted = wire.get("f.txt");
    EXPECT_EQ(faulted.status, c.status);
    EXPECT_EQ(faulted.code(), c.code);
    EXPECT_EQ(faulted.header("x-amz-error-code"), c.header);
    if (!c.body.empty()) { EXPECT_EQ(faulted.body, c.body); }
    // A fault applies once unless repeat() says otherwise, so the same request now gets its normal
    // answer.
    EXPECT_EQ(wire.get("f.txt").body, "contents");
  }

  // The two faults match different requests. The GET of f.txt matches neither and uses nothing up,
  // so the HEAD fault still has one use left after it. Once both uses are spent, just the
  // unmatched 503 is pending.
  drive.addFault(FakeDriveFault::error(500).on("HEAD", "/docs/*").repeat(2));
  drive.addFault(FakeDriveFault::error(503).on("GET", "/docs/other.txt"));
  EXPECT_EQ(wire.send({"HEAD", "f.txt"}).status, 500);
  EXPECT_EQ(wire.get("f.txt").status, 200);
  EXPECT_EQ(wire.send({"HEAD", "f.txt"}).status, 500);
  EXPECT_EQ(wire.send({"HEAD", "f.txt"}).status, 200);
  EXPECT_EQ(drive.pendingFaults(), 1u);
  drive.clearFaults();
  EXPECT_EQ(drive.pendingFaults(), 0u);
}

TEST_F(FakeDriveEndpointTest, DroppedConnectionsAndStalls) {
  drive.putObject("big.txt", std::string(4000, 'x'));

  drive.addFault(FakeDriveFault::drop().on("PUT"));
  EXPECT_FALSE(wire.put("lost.txt", "never stored").answered);
  EXPECT_FALSE(drive.object("lost.txt"));
  // The request is logged even though it was dropped, and its status stays 0 because no answer was
  // sent.
  EXPECT_EQ(drive.requests({"PUT", "/docs/lost.txt"}).front().status, 0);

  drive.addFault(FakeDriveFault::dropAfterApplying().on("PUT"));
  EXPECT_FALSE(wire.put("kept.txt", "stored").answered);
  EXPECT_EQ(drive.object("kept.txt")->content, "stored");

  drive.addFault(FakeDriveFault::dropMidBody().on("GET", "/docs/big.txt"));
  Reply cut = wire.get("big.txt");
  // Accepts both ways a client can see a cut body: as a failed request, or as an answer shorter
  // than the 4000 bytes.
  EXPECT_TRUE(!cut.answered || cut.body.size() < 4000);

  // A separate Wire, so that its short timeout does not apply to the later requests sent through
  // `wire`.
  Wire impatient(drive);
  impatient.setReadTimeout(std::chrono::milliseconds(300));
  // 120 seconds is far beyond the client's 300 ms, so the client gives up first. Stopping the
  // endpoint wakes such stalls, so the end of the test does not have to sit them out.
  drive.addFault(FakeDriveFault::stall(std::chrono::seconds(120)).on("GET", "/docs/big.txt"));
  EXPECT_FALSE(impatient.get("big.txt").answered);
  drive.addFault(FakeDriveFault::stallMidBody(std::chrono::seconds(120)).on("GET", "/docs/big.txt"));
  Reply stalled = impatient.get("big.txt");
  EXPECT_TRUE(!stalled.answered || stalled.body.size() < 4000);

  drive.addFault(FakeDriveFault::stall(std::chrono::milliseconds(50)).on("GET", "/docs/big.txt"));
  EXPECT_EQ(wire.get("big.txt").body.size(), 4000u);
}

TEST_F(FakeDriveEndpointTest, HoldsAndCallbacksLetTestsRaceTheClient) {
  drive.putObject("held.txt", "v1");
  auto hold = std::make_shared<FakeDriveHold>();
  // Two uses, one for each of the readers started below. With one use the second reader would
  // pass, and the wait for two arrivals would time out.
  drive.addFault(FakeDriveFault::holdAt(hold).on("GET", "/docs/held.txt").repeat(2));
  auto first = std::async(std::launch::async, [&] { return Wire(drive).get("held.txt"); });
  auto second = std::async(std::launch::async, [&] { return Wire(drive).get("held.txt"); });
  // Both requests must be at the hold before the object changes. They wait there before the object
  // is read, which is why both then return "v2".
  ASSERT_TRUE(hold->waitForArrivals(2));
  drive.putObject("held.txt", "v2");
  hold->release();
  EXPECT_EQ(first.get().body, "v2");
  EXPECT_EQ(second.get().body, "v2");

  // The source changes between the client's look and its copy.
  std::string seen = drive.putObject("src.txt", "one");
  // The callback runs after the copy request arrived and before it is applied. The etag in `seen`
  // belongs to "one", so the source condition no longer holds and nothing is written.
  drive.addFault(FakeDriveFault::before([&] { drive.putObject("src.txt", "two"); }).on("PUT", "/docs/dst.txt"));
  Reply copy = wire.send({"PUT", "dst.txt", {}, {{"x-amz-copy-source", "/docs/src.txt"}, {"x-amz-copy-source-if-match", "\"" + seen + "\""}}});
  EXPECT_EQ(copy.status, 412);
  EXPECT_FALSE(drive.object("dst.txt"));
}

TEST_F(FakeDriveEndpointTest, KillPointsAndFaultsThatLetTheFirstRequestsPass) {
  // A fault may wait for its turn.
  drive.addFault(FakeDriveFault::error(500).on("PUT").after(2));
  EXPECT_EQ(wire.put("k1.txt", "1").status, 200);
  EXPECT_EQ(wire.put("k2.txt", "2").status, 200);
  EXPECT_EQ(wire.put("k3.txt", "3").status, 500);
  EXPECT_EQ(wire.put("k3.txt", "3").status, 200);

  // A kill point kills before the request is applied, or right after.
  for (bool afterApplying : {false, true}) {
    SCOPED_TRACE(afterApplying);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child of a process with threads may make just async-signal-safe calls until it ends, and
    // pause and _exit are such calls. _exit also skips the exit handlers inherited from the test
    // program.
    if (child == 0) {
      pause();
      _exit(0);
    }
    const std::string key = afterApplying ? "applied.txt" : "never.txt";
    drive.addFault(FakeDriveFault::killPoint([child] { return child; }, afterApplying).on("PUT", "/docs/" + key));
    EXPECT_FALSE(wire.put(key, "x").answered);
    int status = 0;
    // WNOHANG does not wait: it gives the child's id if the process has already ended and 0 if it
    // still runs. The child is reaped here, so the endpoint has to notice its end without reaping
    // it.
    ASSERT_EQ(waitpid(child, &status, WNOHANG), child) << "the endpoint went on before the process was gone";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Without afterApplying the object must be missing, and with it the object must be stored,
    // although the client got no answer either way.
    EXPECT_EQ(drive.object(key).has_value(), afterApplying);
  }
}

TEST_F(FakeDriveEndpointTest, AResetFeedCountsFromOneAgain) {
  drive.putObject("a.txt", "a");
  drive.putObject("b.txt", "b");
  drive.resetFeed();
  // The head is back at 0 and the next change is number 1, below the position 2 a reader could
  // have reached before the reset.
  EXPECT_EQ(drive.feedHead(), 0);
  drive.putObject("c.txt", "c");
  EXPECT_EQ(drive.feedHead(), 1);
  EXPECT_EQ(drive.feed().front().path, "c.txt");
}

TEST_F(FakeDriveEndpointTest, RequestsMustBeSignedAndCarryTheirBody) {
  struct Case {
    std::string name;
    // Changes what the client sends, before it is signed; `settings` changes what the endpoint
    // expects. A wrong payload hash is therefore covered by a valid signature, and the refusal
    // comes from the hash check.
    std::function<void(Send&)> change;
    std::function<void(FakeDriveSettings&)> settings;
    int status;
    std::string code;
    std::string stored;  // what the object holds afterwards; "" for nothing
  };
  const std::vector<Case> cases{
      {"signed", {}, {}, 200, "", "body"},
      {"payload hash of other bytes", [](Send& s) { s.payloadHash = sha256Hex("other"); }, {}, 400, "XAmzContentSHA256Mismatch", ""},
      {"payload hash not hex", [](Send& s) { s.payloadHash = "abc"; }, {}, 400, "InvalidArgument", ""},
      {"unsigned payload", [](Send& s) { s.payloadHash = "UNSIGNED-PAYLOAD"; }, {}, 200, "", "body"},
      {"no signature", [](Send& s) { s.sign = false; }, {}, 403, "AccessDenied", ""},
      {"another secret", {}, [](auto& s) { s.secretAccessKey = "other"; }, 403, "SignatureDoesNotMatch", ""},
      {"another secret, signatures unchecked", {}, [](auto& s) { s.secretAccessKey = "other"; s.verifySignatures = false; }, 200, "", "body"},
      {"another key", {}, [](auto& s) { s.accessKeyId = "other"; }, 403, "InvalidAccessKeyId", ""},
      {"wrong Content-MD5", [](Send& s) { s.headers["Content-MD5"] = "XrY7u+Ae7tCTyyK7j1rNww=="; }, {}, 400, "BadDigest", ""},
      {"aws-chunked, unsigned trailer",
       [](Send& s) {
         // One chunk of 4 bytes, then the closing chunk of size 0 and a trailer. What is stored is
         // "body", without the framing, which is why the decoded length below is 4 and not the
         // size of this text.
         s.body = "4\r\nbody\r\n0\r\nx-amz-checksum-crc32:AAAAAA==\r\n\r\n";
         s.payloadHash = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
         s.headers["Content-Encoding"] = "aws-chunked";
         s.headers["x-amz-decoded-content-length"] = "4";
         s.headers["x-amz-trailer"] = "x-amz-checksum-crc32";
       },
       {}, 200, "", "body"},
  };
  const FakeDriveSettings original = drive.settings();
  // Built before any case changes the settings, so a case that gives the endpoint another key or
  // secret makes the two disagree.
  Wire signer(drive);  // signs with the original key
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send send{"PUT", "signed.txt", {}, {{"Content-Type", "text/plain"}}, "body"};
    if (c.change) c.change(send);
    drive.configure([&](FakeDriveSettings& s) {
      s = original;
      if (c.settings) c.settings(s);
    });
    Reply reply = signer.send(send);
    drive.configure([&](FakeDriveSettings& s) { s = original; });
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.code(), c.code);
    auto object = drive.object("signed.txt");
    EXPECT_EQ(object ? object->content : "", c.stored);
    // aws-chunked describes how the body was sent, not the object, so it must not be stored as the
    // object's encoding.
    if (object) { EXPECT_FALSE(object->metadata.count("content-encoding")); }
    // The next case may expect that nothing is stored, so the object is removed after each one,
    // without a feed row.
    drive.removeObject("signed.txt", "", false);
  }
}

TEST_F(FakeDriveEndpointTest, HeaderValuesAreKeptAsSent) {
  Reply put = wire.put("raw.txt", "x",
                       {{"x-amz-meta-note", "100%25 done"}, {"Content-Disposition", "attachment; filename*=UTF-8''a%20b.txt"}});
  ASSERT_EQ(put.status, 200) << put.body;
  auto object = drive.object("raw.txt");
  // Decoding the header value would turn "%25" into "%" and give "100% done". Header names are
  // stored in lowercase, so the lookup below uses "content-disposition".
  EXPECT_EQ(object->metadata["x-amz-meta-note"], "100%25 done");
  EXPECT_EQ(object->metadata["content-disposition"], "attachment; filename*=UTF-8''a%20b.txt");
}

TEST_F(FakeDriveEndpointTest, BatchDeletesReportWhatTheyCouldNotDelete) {
  for (const char* key : {"a&b's", "keep", "plain"}) drive.putObject(key, key);
  drive.configure([](FakeDriveSettings& s) { s.batchDeleteErrors = {{"keep", "AccessDenied"}}; });
  // Mixes the outcomes: a key that needs XML unescaping, one set to fail, an ordinary one and one
  // that does not exist.
  std::string document = "<Delete><Quiet>true</Quiet><Object><Key>a&amp;b's</Key></Object><Object><Key>keep</Key></Object>"
                         "<Object><Key>plain</Key></Object><Object><Key>missing</Key></Object></Delete>";
  // S3 refuses a batch delete without the body's MD5.
  Reply undigested = wire.send({"POST", "", {{"delete", ""}}, {{"Content-Type", "application/xml"}}, document});
  EXPECT_EQ(undigested.status, 400);
  EXPECT_EQ(undigested.code(), "InvalidRequest");
  // The refusal comes before any key is deleted, so the three objects are still there.
  EXPECT_EQ(drive.keys().size(), 3u);

  Reply reply = wire.send(
      {"POST", "", {{"delete", ""}}, {{"Content-Type", "application/xml"}, {"Content-MD5", contentMD5(document)}}, document});
  ASSERT_EQ(reply.status, 200) << reply.body;
  fake::XMLElement result = reply.xml();
  auto errors = result.all("Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->childText("Key"), "keep");
  EXPECT_EQ(errors[0]->childText("Code"), "AccessDenied");
  // Quiet leaves out the keys that were deleted and reports errors alone. The missing key is no
  // error either, so "keep" is the single entry.
  EXPECT_TRUE(result.all("Deleted").empty());
  EXPECT_EQ(drive.keys(), std::vector<std::string>{"keep"});

  std::string tooMany = "<Delete>";
  // 1001 keys are one more than a batch may hold. The digest sent with the document is right, so
  // the number of keys is what gets it refused.
  for (int i = 0; i < 1001; ++i) tooMany += "<Object><Key>k" + std::to_string(i) + "</Key></Object>";
  tooMany += "</Delete>";
  EXPECT_EQ(wire.send({"POST", "", {{"delete", ""}}, {{"Content-MD5", contentMD5(tooMany)}}, tooMany}).code(), "MalformedXML");
}

TEST_F(FakeDriveEndpointTest, RequestLogRecordsWhatWasSentWithoutSecrets) {
  drive.clearRequests();
  wire.put("log me.txt", "12345", {{"x-amz-meta-owner", "me"}, {"Content-Type", "text/plain"}});
  wire.send({"GET", "", {{"list-type", "2"}, {"prefix", "a b"}}});
  auto log = drive.requests();
  ASSERT_EQ(log.size(), 2u);
  const FakeDriveRequest& put = log[0];
  EXPECT_EQ(put.method, "PUT");
  // The logged path keeps the base path and the escapes, while bucket and key are given decoded
  // and without it.
  EXPECT_EQ(put.path, "/s3/docs/log%20me.txt");
  EXPECT_EQ(put.bucket, "docs");
  EXPECT_EQ(put.key, "log me.txt");
  EXPECT_EQ(put.bodySize, 5u);
  EXPECT_EQ(put.body, "12345");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.header("x-amz-meta-owner"), "me");
  EXPECT_EQ(put.header("x-amz-content-sha256"), sha256Hex("12345"));
  EXPECT_NE(put.header("authorization").find("Signature=<redacted>"), std::string::npos);
  EXPECT_EQ(log[1].query, "list-type=2&prefix=a%20b");
  EXPECT_EQ(log[1].queryValue("prefix"), "a b");
  EXPECT_EQ(drive.countRequests({"PUT", "/docs/log*"}), 1u);
  EXPECT_EQ(drive.countRequests({"GET", "", "list-type"}), 1u);
  // The value is compared after decoding and as a whole: "a b" matches the "a%20b" that was sent,
  // while "a" on its own does not.
  EXPECT_EQ(drive.countRequests({"GET", "", "prefix=a b"}), 1u);
  EXPECT_EQ(drive.countRequests({"GET", "", "prefix=a"}), 0u);
  for (const auto& request : log) {
    for (const auto& [name, value] : request.headers) {
      EXPECT_EQ(value.find(drive.credentials().secretAccessKey), std::string::npos) << name;
    }
  }
}

TEST(FakeDriveEndpointSeeding, GeneratesNestedObjectsAndServesMoreThanOneBucket) {
  FakeDriveSettings settings;
  settings.buckets = {"docs", "other"};
  FakeDriveEndpoint drive(settings);
  // Five folders a level and two levels give 25 folders for the 250 files. File 7 is 1 x 5 + 2,
  // which puts it under folder-01/folder-02.
  auto keys = drive.generateObjects(250, {"seed/", 5, 2});
  EXPECT_EQ(drive.objectCount(), 250u);
  EXPECT_EQ(keys[7], "seed/folder-01/folder-02/file-000007.txt");
  // Generated objects stay out of the feed by default, so a test can seed many of them and still
  // start from position 0.
  EXPECT_EQ(drive.feedHead(), 0);
  Wire wire(drive);
  EXPECT_EQ(listAll(wire, {{"prefix", "seed/"}, {"delimiter", "/"}}).prefixes.size(), 5u);
  drive.putObject("there.txt", "x", {"text/plain", {}, "other"});
  EXPECT_EQ(drive.keys("", "other"), std::vector<std::string>{"there.txt"});
  EXPECT_EQ(wire.send({"GET", "there.txt", {}, {}, "", {}, true, "other"}).body, "x");
  EXPECT_EQ(drive.bucketNames(), (std::vector<std::string>{"docs", "other"}));

  drive.stop();
  EXPECT_FALSE(drive.running());
  // A Wire can still be built for a stopped endpoint. The request then finds nothing listening and
  // comes back unanswered.
  EXPECT_FALSE(Wire(drive).get("seed/x").answered);
}

}  // namespace
}  // namespace testsupport
