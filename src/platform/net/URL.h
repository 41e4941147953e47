#pragma once
// URLs, parsed and rebuilt with libcurl's URL API.
//
// A URL is an immutable-looking value: the text as libcurl normalises it (lower-case
// scheme, "/" for an empty path) plus its parts. Dot segments in paths are kept as
// written: an object key such as "a/../b" must reach the server unchanged.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  // An absolute URL with a scheme ("https://host/path", "file:///tmp/x"); absent when the
  // text is not one (no scheme, spaces or control characters, a bad port, ...).
  static std::optional<URL> make(std::string_view string);
  // The file URL of a local path; a relative path is taken from the current folder.
  static URL fileURL(const std::filesystem::path& path);

  const std::string& absoluteString() const noexcept { return string_; }
  const std::string& scheme() const noexcept { return scheme_; }
  // As written in the URL, an IPv6 address in brackets; absent for file URLs.
  const std::optional<std::string>& host() const noexcept { return host_; }
  // Only when the URL names a port.
  std::optional<int> port() const noexcept { return port_; }
  const std::string& percentEncodedPath() const noexcept { return path_; }
  std::string path() const;  // percent-decoded
  const std::optional<std::string>& percentEncodedQuery() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  bool isFileURL() const noexcept { return scheme_ == "file"; }
  // The local path of a file URL (decoded); empty for other URLs.
  std::filesystem::path filePath() const;

  // The URL with `component` added to its path after a "/". Each "/"-separated piece of
  // the component is percent-encoded; the query and fragment are dropped, as they follow
  // the old path.
  URL appendingPathComponent(std::string_view component) const;

  // Replace a part with already percent-encoded text. They throw std::invalid_argument
  // when the result is not a valid URL.
  void setPercentEncodedPath(std::string_view path);
  void setPercentEncodedQuery(std::optional<std::string_view> query);  // absent or empty: no "?"

  bool operator==(const URL& other) const noexcept { return string_ == other.string_; }

 private:
  URL() = default;
  static std::optional<URL> fromCurl(void* handle);
  URL rebuilt(const std::string& path, const std::optional<std::string>& query,
              const std::optional<std::string>& fragment) const;

  std::string string_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string percentEncode(std::string_view text);
// Each "%" followed by two hex digits as the byte it names; anything else, a lone "%"
// included, stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace platform
