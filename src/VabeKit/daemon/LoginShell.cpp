#include "VabeKit/daemon/LoginShell.h"

#include <set>

namespace VabeKit::LoginShell {

namespace {

// The byte length of the line break that begins at `at`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c >= 0x0A && c <= 0x0D) return 1;  // LF, VT, FF, CR
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\xC2\x85")) return 2;                                   // U+0085
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
  return 0;
}

// The lines of `text` that are not empty (so CR LF needs no rule of its own).
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = lineBreakAt(text, at)) {
      if (at > start) lines.push_back(text.substr(start, at - start));
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void appendEntries(std::vector<std::string>& entries, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) entries.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Command probe(const std::optional<std::string>& shell) {
  return {shell && !shell->empty() ? *shell : std::string(defaultShell),
          {"-ilc", R"(printf '\n__VABE_PATH__=%s\n' "$PATH")"}};
}

std::optional<std::string> pathFromOutput(std::string_view output) {
  const auto lines = nonEmptyLines(output);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->starts_with(marker)) continue;
    const std::string_view path = line->substr(marker.size());
    if (path.empty()) return std::nullopt;
    return std::string(path);
  }
  return std::nullopt;
}

std::string daemonPath(const std::optional<std::string>& loginShell, const std::optional<std::string>& inherited,
                       const std::filesystem::path& home) {
  std::vector<std::string> entries;
  if (loginShell) appendEntries(entries, *loginShell);
  entries.emplace_back("/opt/homebrew/bin");
  entries.emplace_back("/usr/local/bin");
  if (const std::string bun = (home / ".bun/bin").string(); bun.find(':') == std::string::npos)
    entries.push_back(bun);
  appendEntries(entries, inherited ? std::string_view(*inherited) : "/usr/bin:/bin:/usr/sbin:/sbin");

  std::string path;
  std::set<std::string_view> kept;
  for (const std::string& entry : entries) {
    if (!entry.starts_with('/') || !kept.insert(entry).second) continue;
    if (!path.empty()) path += ':';
    path += entry;
  }
  return path;
}

}  // namespace VabeKit::LoginShell
