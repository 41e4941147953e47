#pragma once
// vabe.json, the local daemon's configuration file: the app edits it and the
// daemon reads it. The record keeps the whole JSON object as it was read, and
// each setter changes only its own key path, so settings this record does not
// know (the daemon's own, or a newer app's) keep their values through every edit.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VabeKit/Data.h"
#include "VabeKit/Error.h"
#include "VabeKit/daemon/DeviceStateProviderKind.h"
#include "VabeKit/daemon/KeepAwake.h"

namespace VabeKit {

class ConfigFileError : public Error {
 public:
  enum class Kind { notAnObject };
  explicit ConfigFileError(Kind kind);
  Kind kind() const { return kind_; }
  bool operator==(const ConfigFileError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

struct VabeConfigFile {
  // The device this machine is linked as.
  struct Device {
    std::string id, slug, name;
    bool operator==(const Device&) const = default;
  };
  struct McpServer {
    std::string slug;
    bool enabled = true;
    bool operator==(const McpServer&) const = default;
  };

  // The whole file. Setters store into it; a top level that is no object is
  // replaced by one at the first setter.
  nlohmann::json json = nlohmann::json::object();

  VabeConfigFile() = default;
  // Throws ConfigFileError(notAnObject) when `json` is no object.
  explicit VabeConfigFile(nlohmann::json json);
  // From the file's bytes: none or none at all give an empty object. Throws
  // JSONShapeError(notJSON) for bytes that are not JSON (a bare number, string,
  // boolean or null at the top level included), JSONShapeError(tooDeep) for JSON
  // nested too deeply, ConfigFileError(notAnObject) for an array.
  static VabeConfigFile make(const std::optional<Data>& data);
  // A missing file reads as an empty object; a file that cannot be read throws
  // std::filesystem::filesystem_error; then as `make`.
  static VabeConfigFile loadFrom(const std::filesystem::path& file);

  // The bytes to store: pretty-printed, keys sorted in every object, "/" never
  // escaped, and a final line feed. Throws ConfigFileError(notAnObject) when the
  // top level is no object, and platform::JSONSerialization::WriteError for what
  // could not be read back (nesting too deep, a number that is not finite, text
  // that is not UTF-8).
  Data data() const;
  // Stores the file: its folder and missing parents are made with mode 0700, and
  // the bytes replace the file in one step, readable by the owner alone from the
  // first byte. A failure throws and leaves the old file as it was.
  void writeTo(const std::filesystem::path& file) const;

  // Accessors never fail: a value of another form reads as absent and gives the
  // setting's default.
  std::optional<std::string> origin() const;
  std::optional<Device> device() const;         // needs "id" and "slug"; "name" defaults to the slug
  bool isEnabled(ProviderKind kind) const;      // mcp: whether any listed server is enabled
  std::vector<McpServer> mcpServers() const;    // in file order
  std::vector<std::string> shellRoots() const;  // in file order
  bool paused() const;                          // default false
  KeepAwakeMode keepAwakeMode() const;          // `always` only for exactly "always"
  bool keepAwakeOnBattery() const;              // default false
  bool approvalNotifications() const;           // default true

  void setOrigin(const std::string& origin);
  // Sets the device's "id", "slug" and "name"; other members of "device" stay.
  void setDevice(const Device& device);
  // For mcp: every listed server; with none listed, nothing changes.
  void setEnabled(ProviderKind kind, bool enabled);
  // Every listed server with this slug; never adds one.
  void setMcpServer(std::string_view slug, bool enabled);
  // Appends each path's tildified form not yet listed, and switches the shell
  // provider on (also when nothing was added).
  void addShellRoots(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& home);
  // Drops every root equal to `root` as given (not tildified); switches the
  // shell provider off when none is left.
  void removeShellRoot(std::string_view root);
  void setPaused(bool paused);
  void setKeepAwakeMode(KeepAwakeMode mode);
  void setKeepAwakeOnBattery(bool onBattery);
  void setApprovalNotifications(bool approvals);

  // `path` made absolute (against the current folder) and standardized, written
  // "~" or "~/..." when it is the home folder or lies inside it. A "~" in `path`
  // is an ordinary character.
  static std::string tildify(const std::filesystem::path& path, const std::filesystem::path& home);
  // A JSON boolean's value; none for anything else (numbers and "true" included)
  // and for no value.
  static std::optional<bool> boolean(const nlohmann::json* value);

  bool operator==(const VabeConfigFile&) const = default;

 private:
  void setShellRoots(const std::vector<std::string>& roots);
};

}  // namespace VabeKit
