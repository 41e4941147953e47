/*
 * Works out the configuration folder from the environment, a passed-in setting or the home folder,
 * in that order. forThisProcess gathers the real environment and home folder and hands them to
 * standard, which expands "~", makes the path absolute and normalizes it. Both branches end in
 * asFolder, which keeps the trailing slash that VabePaths promises.
 */
#include "VabeKit/service/Paths.h"

#include <cstdlib>
#include <system_error>

#include "platform/posix/ProcessEnvironment.h"
#include "platform/posix/UserAccount.h"

namespace VabeKit {
namespace {

namespace fs = std::filesystem;

// The folder mark: a path that ends in "/".
fs::path asFolder(fs::path path) {
  // A path ending in "/" has no filename. Appending an empty component adds the slash, so "/a/b"
  // becomes "/a/b/".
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
    // The error_code overload keeps an unreadable current folder from throwing; "/" then serves as
    // the base.
    std::error_code error;
    const fs::path current = fs::current_path(error);
    folder = (error ? fs::path("/") : current) / folder;
  }
  // Works on the text alone, so "/a/./b/../c" gives "/a/c/" and symbolic links are not followed.
  return VabePaths{asFolder(folder.lexically_normal())};
}

VabePaths VabePaths::forThisProcess(const std::optional<std::string>& configDir) {
  return standard(processEnvironment(), configDir, homeFolder());
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> values;
  for (const std::string& entry : platform::currentEnvironment()) {
    // Splits at the first "=", so a value may itself hold "=". If a name occurs twice, emplace
    // keeps the first.
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return values;
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const auto account = platform::currentUserAccount(); account && !account->home.empty()) return account->home;
  return "/";
}

}  // namespace VabeKit
