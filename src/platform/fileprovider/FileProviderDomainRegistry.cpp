#include "platform/fileprovider/FileProviderDomainRegistry.h"

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONSerialization.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace platform {

FileProviderDomainRegistry::FileProviderDomainRegistry(const std::filesystem::path& container)
    : file_(container / "Library" / "File Provider" / "domains.json") {}

FileProviderDomainRegistryError::FileProviderDomainRegistryError(std::filesystem::path file, std::string cause)
    : std::runtime_error("the domain registry " + file.string() + " cannot be read: " + cause + "."),
      file_(std::move(file)),
      cause_(std::move(cause)) {}

std::optional<std::vector<FileProviderDomainEntry>> FileProviderDomainRegistry::domains() const {
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    bytes = readFileIfPresent(file_);
  } catch (const std::filesystem::filesystem_error& error) {
    throw FileProviderDomainRegistryError(file_, error.code().message());
  }
  if (!bytes) return std::nullopt;
  const auto read = JSONSerialization::read(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (const auto* failure = std::get_if<JSONSerialization::ReadFailure>(&read)) {
    throw FileProviderDomainRegistryError(file_, failure->kind == JSONSerialization::ReadFailure::Kind::tooDeep
                                                     ? "its JSON is nested too deeply"
                                                     : "it is not JSON");
  }
  const nlohmann::json& json = std::get<nlohmann::json>(read);
  if (!json.is_object() || !json.contains("domains") || !json["domains"].is_array())
    throw FileProviderDomainRegistryError(file_, "it holds no list of domains");
  std::vector<FileProviderDomainEntry> entries;
  for (const auto& entry : json["domains"]) {
    if (!entry.is_object() || !entry.value("identifier", nlohmann::json()).is_string() ||
        !entry.value("displayName", nlohmann::json()).is_string())
      throw FileProviderDomainRegistryError(file_, "a domain in it lacks its identifier or name");
    entries.push_back({entry["identifier"], entry["displayName"]});
  }
  return entries;
}

void FileProviderDomainRegistry::add(const std::string& identifier, const std::string& displayName) {
  auto entries = domains().value_or(std::vector<FileProviderDomainEntry>{});
  bool renamed = false;
  for (auto& entry : entries) {
    if (entry.identifier != identifier) continue;
    entry.displayName = displayName;
    renamed = true;
  }
  if (!renamed) entries.push_back({identifier, displayName});
  write(entries);
}

bool FileProviderDomainRegistry::remove(const std::string& identifier) {
  auto entries = domains();
  if (!entries) return false;
  const auto removed = std::erase_if(*entries, [&](const auto& entry) { return entry.identifier == identifier; });
  if (removed > 0) write(*entries);
  return removed > 0;
}

void FileProviderDomainRegistry::write(const std::vector<FileProviderDomainEntry>& entries) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) list.push_back({{"identifier", entry.identifier}, {"displayName", entry.displayName}});
  const std::string text = JSONSerialization::data(nlohmann::json{{"domains", list}}, 2) + "\n";
  createDirectoriesOwnerOnly(file_.parent_path());
  writeFileAtomicallyOwnerOnly(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_);
}

}  // namespace platform
