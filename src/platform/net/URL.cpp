/*
 * Parses URL text with libcurl and copies the parts into a plain value, so no curl handle outlives
 * the call that made it. Text enters through make, which parses it and lets fromCurl read the
 * parts out. Changes go through rebuilt, which splices new text, sends it through make again and
 * checks that the parts come back as given, so the stored text and its parts agree. Local paths
 * and added components are percent-encoded before they join that text.
 */
#include "platform/net/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <climits>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

// Unknown schemes are kept (the URL is only text here), and dot segments stay as written.
constexpr unsigned int parseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

struct FreeURL {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, FreeURL>;

// Null means the text was refused; failing to get a handle at all throws instead.
URLHandle parsed(std::string_view string) {
  URLHandle handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const std::string text(string);
  // curl reads up to the first NUL; an embedded one would silently cut the URL.
  if (text.find('\0') != std::string::npos) return nullptr;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), parseFlags) != CURLUE_OK) return nullptr;
  return handle;
}

// A part the URL lacks and a part curl cannot give both come back absent. The text is copied
// because curl's buffer has to be freed here.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
  char* out = nullptr;
  if (curl_url_get(handle, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

std::string curlString(char* out, std::size_t count) {
  if (!out) throw std::bad_alloc();
  std::string text(out, count);
  curl_free(out);
  return text;
}

// curl takes lengths as int, so a larger size would be cut or turn negative in the cast.
int checkedLength(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to encode");
  return static_cast<int>(text.size());
}

// Encodes between the slashes and keeps the slashes themselves: "a b/c" becomes "a%20b/c". Empty
// pieces survive, so a leading, trailing or doubled "/" stays.
std::string encodedSegments(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    out += percentEncode(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::optional<URL> URL::make(std::string_view string) {
  auto handle = parsed(string);
  if (!handle) return std::nullopt;
  return fromCurl(handle.get());
}

// The handle stays the caller's. It comes as void* so that the header needs no curl type.
std::optional<URL> URL::fromCurl(void* opaque) {
  auto* handle = static_cast<CURLU*>(opaque);
  URL url;
  auto string = part(handle, CURLUPART_URL);
  auto scheme = part(handle, CURLUPART_SCHEME);
  if (!string || !scheme) return std::nullopt;
  url.string_ = std::move(*string);
  url.scheme_ = std::move(*scheme);
  url.host_ = part(handle, CURLUPART_HOST);
  // An empty host counts as none, so callers have one case to test.
  if (url.host_ && url.host_->empty()) url.host_.reset();
  if (auto port = part(handle, CURLUPART_PORT)) {
    int value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
    url.port_ = value;
  }
  // The fallback keeps the path non-empty, which appendingPathComponent relies on when it looks at
  // the last character.
  url.path_ = part(handle, CURLUPART_PATH).value_or("/");
  url.query_ = part(handle, CURLUPART_QUERY);
  url.fragment_ = part(handle, CURLUPART_FRAGMENT);
  return url;
}

URL URL::fileURL(const std::filesystem::path& path) {
  const auto absolute = std::filesystem::absolute(path).generic_string();
  auto url = make("file://" + encodedSegments(absolute));
  if (!url) throw std::invalid_argument("not a file path: " + absolute);
  return *url;
}

std::string URL::path() const { return percentDecode(path_); }

std::filesystem::path URL::filePath() const {
  if (!isFileURL()) return {};
  return std::filesystem::path(path());
}

URL URL::appendingPathComponent(std::string_view component) const {
  std::string path = path_;
  // "/a" and "/a/" both give "/a/b" for "b". A component that itself starts with "/" adds an empty
  // segment: "/a" and "/b" give "/a//b".
  if (path.back() != '/') path += '/';
  path += encodedSegments(component);
  return rebuilt(path, std::nullopt, std::nullopt);
}

// The assignment happens only once rebuilt has returned, so a refused path leaves the URL as it
// was.
void URL::setPercentEncodedPath(std::string_view path) {
  *this = rebuilt(path.empty() ? std::string("/") : std::string(path), query_, fragment_);
}

void URL::setPercentEncodedQuery(std::optional<std::string_view> query) {
  *this = rebuilt(path_, query && !query->empty() ? std::optional<std::string>(*query) : std::nullopt, fragment_);
}

URL URL::rebuilt(const std::string& path, const std::optional<std::string>& query,
                 const std::optional<std::string>& fragment) const {
  // Spliced as text and parsed whole: libcurl's setters for single parts rewrite escapes in
  // lower case, and a signed path must go out exactly as it was signed.
  if (path.empty() || path.front() != '/') throw std::invalid_argument("a URL path starts with \"/\": " + path);
  const auto pathStart = string_.find('/', scheme_.size() + 3);  // after "scheme://" and the authority
  std::string text = string_.substr(0, pathStart) + path;
  // The query has to come first: after a "#", a "?" is part of the fragment.
  if (query) text += "?" + *query;
  if (fragment) text += "#" + *fragment;
  auto url = make(text);
  // A "?" or "#" inside a part would move the boundaries between parts.
  if (!url || url->path_ != path || url->query_ != query || url->fragment_ != fragment)
    throw std::invalid_argument("not a valid URL: " + text);
  return *url;
}

std::string percentEncode(std::string_view text) {
  // Given length 0, curl would measure the text with strlen, but an empty view may have no
  // terminator or a null pointer.
  if (text.empty()) return {};
  // libcurl's escaping keeps exactly the unreserved characters of RFC 3986; it uses no handle.
  char* out = curl_easy_escape(nullptr, text.data(), checkedLength(text));
  if (!out) throw std::bad_alloc();
  std::string encoded(out);
  curl_free(out);
  return encoded;
}

std::string percentDecode(std::string_view text) {
  if (text.empty()) return {};
  int count = 0;
  // The count is needed because decoded text may hold NUL: "a%00b" gives three bytes, and strlen
  // would stop after one.
  char* out = curl_easy_unescape(nullptr, text.data(), checkedLength(text), &count);
  return curlString(out, static_cast<std::size_t>(count));
}

}  // namespace platform
