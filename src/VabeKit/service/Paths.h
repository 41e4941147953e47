#pragma once
// The configuration folder that the app and the local daemon share, and the four
// files in it. A pure rule: nothing here reads the disk, creates a folder or checks
// that a path exists; callers open, create or connect to the paths it gives.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace VabeKit {

struct VabePaths {
  // The folder, always ending in "/" (a folder, not a file).
  std::filesystem::path dir;

  // The folder is $QM_CONFIG_DIR, else `configDir` (what the app passes); an empty
  // value counts as absent. A leading "~" (alone, or before "/") in either becomes
  // `home`; a relative text is taken from the current folder and "." and ".." are
  // resolved. With neither, the folder is ".config/qm" under `home`. Never fails.
  static VabePaths standard(const std::map<std::string, std::string>& environment,
                            const std::optional<std::string>& configDir, const std::filesystem::path& home);

  // As `standard`, with this process's environment and home folder ($HOME, else the
  // user database's entry).
  static VabePaths forThisProcess(const std::optional<std::string>& configDir);

  std::filesystem::path config() const { return dir / "vabe.json"; }   // the daemon's configuration file
  std::filesystem::path socket() const { return dir / "vabed.sock"; }  // the daemon's control socket
  std::filesystem::path token() const { return dir / "token.json"; }   // the stored sign-in session
  std::filesystem::path log() const { return dir / "vabed.log"; }      // the daemon's log

  bool operator==(const VabePaths&) const = default;
};

// This process's environment, name to value.
std::map<std::string, std::string> processEnvironment();
// $HOME when set and not empty, else the user database's home folder, else "/".
std::filesystem::path homeFolder();

}  // namespace VabeKit
