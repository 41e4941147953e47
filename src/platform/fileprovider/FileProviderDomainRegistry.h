#pragma once
// The system's registry of the File Provider domains an app has added, as a file the
// app's side and the process that plays the system (vabe-drive-host) share: an
// owner-only JSON file in the app-group container,
//   <container>/Library/File Provider/domains.json
//   {"domains":[{"identifier":"org/bucket","displayName":"Quillmere"}, ...]}
// Each change replaces the file atomically.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

struct FileProviderDomainEntry {
  std::string identifier;
  std::string displayName;

  bool operator==(const FileProviderDomainEntry&) const = default;
};

// A registry file that cannot be read, or that holds no registry:
// "the domain registry <file> cannot be read: <cause>."
class FileProviderDomainRegistryError : public std::runtime_error {
 public:
  FileProviderDomainRegistryError(std::filesystem::path file, std::string cause);
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::filesystem::path file_;
  std::string cause_;
};

class FileProviderDomainRegistry {
 public:
  explicit FileProviderDomainRegistry(const std::filesystem::path& container);

  const std::filesystem::path& file() const noexcept { return file_; }

  // The registered domains in the order added; none when no domain was ever registered
  // here (no file). Throws FileProviderDomainRegistryError when the file cannot be read
  // or does not hold a registry.
  std::optional<std::vector<FileProviderDomainEntry>> domains() const;
  // Registers the domain, or renames it when it is registered already. Throws as
  // `domains` does, and std::filesystem::filesystem_error when the file cannot be written.
  void add(const std::string& identifier, const std::string& displayName);
  // Gives whether the domain was registered. Throws as `add` does.
  bool remove(const std::string& identifier);

 private:
  void write(const std::vector<FileProviderDomainEntry>& entries) const;
  std::filesystem::path file_;
};

}  // namespace platform
