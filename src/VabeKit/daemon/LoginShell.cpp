/*
 * Composes a PATH in three separate steps: a command that makes a shell print its own, a search
 * for it in the output, and a merge with fixed and inherited folders. The steps share no state but
 * the marker, which the command prints and the search looks for, so both must change together.
 */
#include "VabeKit/daemon/LoginShell.h"

#include <set>

#include "VabeKit/TextLines.h"

namespace VabeKit::LoginShell {

namespace {

void appendEntries(std::vector<std::string>& entries, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    // The minimum caps a failed find at the end of the text, so the last entry is taken too;
    // "/bin::/sbin" gives two entries, as the empty one is skipped.
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) entries.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Command probe(const std::optional<std::string>& shell) {
  // The raw string leaves \n for printf to turn into a line feed and $PATH for the shell to fill
  // in.
  return {shell && !shell->empty() ? *shell : std::string(defaultShell),
          {"-ilc", R"(printf '\n__VABE_PATH__=%s\n' "$PATH")"}};
}

std::optional<std::string> pathFromOutput(std::string_view output) {
  const auto all = lines(output);
  for (auto line = all.rbegin(); line != all.rend(); ++line) {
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
  // The set views the strings in entries, so entries must not change while it is in use.
  std::set<std::string_view> kept;
  for (const std::string& entry : entries) {
    // Entries are compared as text, so "/usr/bin" and "/usr/bin/" count as two.
    if (!entry.starts_with('/') || !kept.insert(entry).second) continue;
    if (!path.empty()) path += ':';
    path += entry;
  }
  return path;
}

}  // namespace VabeKit::LoginShell
