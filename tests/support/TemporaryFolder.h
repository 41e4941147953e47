#pragma once
// A private folder (0700) under the system's temporary directory, removed with
// everything in it when the fixture goes away.
#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `contents` to `name` inside the folder, creating parent folders; gives the file's path.
  std::filesystem::path write(const std::string& name, const std::string& contents) const;
  static std::string read(const std::filesystem::path& file);
  // Everything beneath `folder` (not following links), as paths relative to it.
  static std::set<std::string> entriesUnder(const std::filesystem::path& folder);
  // The names in `folder` itself.
  static std::set<std::string> namesIn(const std::filesystem::path& folder);

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
