#pragma once
// The paths of the domain's items as this Mac stored them at one moment: a read
// snapshot of the extension's state database. A change request deletes the rows
// of the items it reports as deleted; taken before it, the snapshot still names
// them, so the host can show a deleted item by the path it had here.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace host {

class StoredPaths {
 public:
  // Takes the snapshot now. Only ever shown: a database that cannot be read
  // gives a snapshot that knows no path.
  explicit StoredPaths(const std::filesystem::path& database);
  ~StoredPaths();
  StoredPaths(const StoredPaths&) = delete;
  StoredPaths& operator=(const StoredPaths&) = delete;

  // The path of the item with `identifier` ("docs/a.txt", a folder's ending in
  // "/"), when the snapshot holds it.
  std::optional<std::string> pathOf(const std::string& identifier) const;

 private:
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point busySince_{};  // when its current wait for another writer began
};

}  // namespace host
