/*
 * Checks how URLs are parsed, changed and compared, and how percent-encoding and request headers
 * behave. Parsing normalises little: the scheme becomes lowercase and an empty path becomes "/",
 * while the host's case, a default port and dot segments stay as written. Setters take text that
 * is already encoded and throw on anything that would not fit its part, whereas
 * appendingPathComponent and fileURL take plain text and encode it.
 */
#include "platform/net/URL.h"

#include <gtest/gtest.h>

#include "platform/net/URLRequest.h"

using platform::URL;

namespace {

URL url(const char* text) {
  auto parsed = URL::make(text);
  // A mistyped URL in a test then fails with its text, instead of an empty optional being read.
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

}  // namespace

TEST(URL, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    const char* path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"https://drive.example.com/s3", "https", "drive.example.com", std::nullopt, "/s3", std::nullopt},
      {"HTTPS://Drive.example.com:8443/s3/?a=1&b", "https", "Drive.example.com", 8443, "/s3/", "a=1&b"},
      {"https://h", "https", "h", std::nullopt, "/", std::nullopt},  // an empty path reads as "/"
      {"https://h:443/x", "https", "h", 443, "/x", std::nullopt},    // a default port stays named
      {"http://127.0.0.1:9000/b/a%20b/../c", "http", "127.0.0.1", 9000, "/b/a%20b/../c", std::nullopt},
      {"http://[::1]:80/", "http", "[::1]", 80, "/", std::nullopt},
      {"file:///tmp/a%20b", "file", std::nullopt, std::nullopt, "/tmp/a%20b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto u = url(c.text);
    EXPECT_EQ(u.scheme(), c.scheme);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.percentEncodedPath(), c.path);
    EXPECT_EQ(u.percentEncodedQuery(), c.query);
    // Whatever normalising does must be stable: parsing its own output may not change it again.
    EXPECT_EQ(URL::make(u.absoluteString()), u);  // the text parses back to the same URL
  }
}

TEST(URL, RefusesWhatIsNotAnAbsoluteURL) {
  for (const char* text : {"", "drive.example.com/s3", "/s3", "https://h/a b", "https://h:99999/", "https://h/\n",
                           "http://h:port/"}) {
    EXPECT_EQ(URL::make(text), std::nullopt) << text;
  }
  EXPECT_EQ(URL::make(std::string_view("https://h/a\0b", 13)), std::nullopt);
}

TEST(URL, SettingPathAndQuery) {
  auto u = url("https://h:8443/s3/?old=1#frag");
  u.setPercentEncodedPath("/s3/docs/a%20b/./c.txt");
  u.setPercentEncodedQuery("list-type=2&max-keys=10");
  // The fragment outlives both setters, and the "." segment is not resolved.
  EXPECT_EQ(u.absoluteString(), "https://h:8443/s3/docs/a%20b/./c.txt?list-type=2&max-keys=10#frag");
  u.setPercentEncodedQuery(std::nullopt);
  EXPECT_EQ(u.percentEncodedQuery(), std::nullopt);
  // path() gives the decoded form, so %20 is a space here.
  EXPECT_EQ(u.path(), "/s3/docs/a b/./c.txt");

  EXPECT_THROW(u.setPercentEncodedPath("/a b"), std::invalid_argument);
  EXPECT_THROW(u.setPercentEncodedPath("no-slash"), std::invalid_argument);
  // A bare "?" or "#" would end the path early and spill the rest into the query or fragment.
  EXPECT_THROW(u.setPercentEncodedPath("/a?b"), std::invalid_argument);
  EXPECT_THROW(u.setPercentEncodedPath("/a#b"), std::invalid_argument);
  // An empty query reads back as none at all.
  u.setPercentEncodedQuery("");
  EXPECT_EQ(u.percentEncodedQuery(), std::nullopt);
  // Line breaks in a query could otherwise end the request line of an HTTP message early.
  EXPECT_THROW(u.setPercentEncodedQuery("a\r\nb"), std::invalid_argument);
}

TEST(URL, AppendingPathComponents) {
  EXPECT_EQ(url("https://h/s3").appendingPathComponent("a b").absoluteString(), "https://h/s3/a%20b");
  // A slash inside the component stays a separator, the trailing slash is not doubled, and the old
  // query is dropped. The ü is encoded as its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(url("https://h/s3/?q=1").appendingPathComponent("x/ü").absoluteString(), "https://h/s3/x/%C3%BC");
  EXPECT_EQ(url("https://h").appendingPathComponent("b").percentEncodedPath(), "/b");
}

TEST(URL, FileURLs) {
  const auto file = URL::fileURL("/tmp/a b/ü#1.txt");
  EXPECT_TRUE(file.isFileURL());
  // The "#" must be encoded, or the rest of the file name would be read as a fragment.
  EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/%C3%BC%231.txt");
  EXPECT_EQ(file.filePath(), std::filesystem::path("/tmp/a b/ü#1.txt"));
  EXPECT_FALSE(url("https://h/tmp").isFileURL());
  // A URL that is not a file's gives an empty path, not its URL path.
  EXPECT_EQ(url("https://h/tmp").filePath(), std::filesystem::path());
  EXPECT_TRUE(URL::fileURL("relative").filePath().is_absolute());
}

TEST(URL, EqualityIsOnTheNormalisedText) {
  EXPECT_EQ(url("HTTPS://h/x"), url("https://h/x"));
  EXPECT_EQ(url("https://h"), url("https://h/"));
  EXPECT_NE(url("https://h/x"), url("https://h/X"));
  // Dot segments are compared as written, so two URLs that would resolve to the same place still
  // differ.
  EXPECT_NE(url("https://h/a/../b"), url("https://h/b"));
}

TEST(PercentEncoding, EncodesAllButUnreservedAndDecodesLeniently) {
  EXPECT_EQ(platform::percentEncode("aZ09-._~ /+%ü"), "aZ09-._~%20%2F%2B%25%C3%BC");
  EXPECT_EQ(platform::percentEncode(""), "");
  // A plus sign stays a plus here, unlike in queryItems, where it means a space.
  EXPECT_EQ(platform::percentDecode("a%2Bb%20c%C3%BC"), "a+b cü");
  EXPECT_EQ(platform::percentDecode("100%"), "100%");
  // A percent sign without two hex digits after it is kept as it stands.
  EXPECT_EQ(platform::percentDecode("x+100%zz"), "x+100%zz");
}

TEST(URLRequest, HeaderFieldsIgnoreCaseOfNames) {
  platform::URLRequest request(url("https://h/"));
  EXPECT_EQ(request.httpMethod, "GET");
  EXPECT_EQ(request.timeoutInterval, std::chrono::seconds(60));
  request.setValue("1", "X-Amz-Date");
  request.setValue("text/plain", "Content-Type");
  // Setting the name in another case replaces the earlier value, and the later spelling is the one
  // listed.
  request.setValue("2", "x-amz-date");
  EXPECT_EQ(request.valueForHTTPHeaderField("X-AMZ-DATE"), "2");
  EXPECT_EQ(request.allHTTPHeaderFields(),
            (platform::HTTPHeaderFields{{"x-amz-date", "2"}, {"Content-Type", "text/plain"}}));
  request.removeValue("CONTENT-TYPE");
  EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), std::nullopt);
  // Only the date field is left, so its two settings made one entry.
  EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u);
}
