#include "VabeKit/service/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

extern char** environ;

namespace VabeKit {
namespace {

namespace fs = std::filesystem;

// The folder mark: a path that ends in "/".
fs::path asFolder(fs::path path) {
  if (!path.has_filename()) return path;
  return path / "";
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string expandingTilde(const std::string& text, const fs::path& home) {
  if (text == "~") return home.string();
  if (text.starts_with("~/")) return home.string() + text.substr(1);
  return text;  // "~name/x" is a relative path like any other
}

}  // namespace

VabePaths VabePaths::standard(const std::map<std::string, std::string>& environment,
                              const std::optional<std::string>& configDir, const fs::path& home) {
  std::optional<std::string> chosen;
  if (auto found = environment.find("QM_CONFIG_DIR"); found != environment.end()) chosen = nonEmpty(found->second);
  if (!chosen) chosen = nonEmpty(configDir);
  if (!chosen) return VabePaths{asFolder(home / ".config/qm")};

  fs::path folder(expandingTilde(*chosen, home));
  if (folder.is_relative()) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    folder = (error ? fs::path("/") : current) / folder;
  }
  return VabePaths{asFolder(folder.lexically_normal())};
}

VabePaths VabePaths::forThisProcess(const std::optional<std::string>& configDir) {
  return standard(processEnvironment(), configDir, homeFolder());
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    values.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return values;
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return "/";
}

}  // namespace VabeKit
