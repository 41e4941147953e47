/*
 * Holds the configuration as one JSON object and gives typed access to the members the app knows.
 * Getters treat a member of the wrong form like a missing one, and setters change only the members
 * they are for, so members this code does not know are kept from load to save. loadFrom goes
 * through make to the checking constructor, and writeTo goes through data. Changes stay in memory
 * until writeTo is called.
 */
#include "VabeKit/daemon/VabeConfigFile.h"

#include <algorithm>

#include "VabeKit/JSONShape.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace VabeKit {

using JSON = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The value at a key path, each step an object; null when any step is missing
// or of another form.
const JSON* at(const JSON& root, std::initializer_list<std::string_view> path) {
  // The result points into root, so it is valid only while that value is left unchanged.
  const JSON* value = &root;
  for (std::string_view key : path) {
    if (!value->is_object()) return nullptr;
    const auto found = value->find(key);
    if (found == value->end()) return nullptr;
    value = &*found;
  }
  return value;
}

std::optional<std::string> textAt(const JSON& root, std::initializer_list<std::string_view> path) {
  const JSON* value = at(root, path);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The object at `key` of `parent`, made first when it is missing or of another
// form (which it replaces); the object's other members stay.
JSON& objectAt(JSON& parent, const std::string& key) {
  if (!parent.is_object()) parent = JSON::object();
  // A missing key is added as null here and becomes an object on the next line.
  JSON& member = parent[key];
  if (!member.is_object()) member = JSON::object();
  return member;
}

// "mcp" when it is a list of objects only.
const JSON* mcpList(const JSON& root) {
  // One element of another form disqualifies the whole list, so it is neither read nor changed; an
  // empty list passes.
  const JSON* list = at(root, {"mcp"});
  if (!list || !list->is_array()) return nullptr;
  if (!std::all_of(list->begin(), list->end(), [](const JSON& element) { return element.is_object(); })) return nullptr;
  return list;
}

// Works on the text alone, without following links: "/a/b/../" becomes "/a/" and then "/a". The
// size test keeps the root "/".
std::string withoutTrailingSlash(fs::path path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

ConfigFileError::ConfigFileError(Kind kind) : Error("vabe.json must hold a JSON object"), kind_(kind) {}

VabeConfigFile::VabeConfigFile(JSON value) : json(std::move(value)) {
  if (!json.is_object()) throw ConfigFileError(ConfigFileError::Kind::notAnObject);
}

// Two checks give two errors: "3" is refused here as not JSON, while "[]" passes and is refused by
// the constructor as not an object.
VabeConfigFile VabeConfigFile::make(const std::optional<Data>& data) {
  if (!data || data->empty()) return VabeConfigFile();
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  JSON value = parseJSON(text);
  // Only an object or an array is a JSON document here; a bare value is not.
  if (!value.is_object() && !value.is_array()) throw JSONShapeError(JSONShapeError::Kind::notJSON, "");
  return VabeConfigFile(std::move(value));
}

VabeConfigFile VabeConfigFile::loadFrom(const fs::path& file) {
  auto bytes = platform::readFileIfPresent(file);
  if (!bytes) return VabeConfigFile();
  return make(Data(bytes->begin(), bytes->end()));
}

Data VabeConfigFile::data() const {
  if (!json.is_object()) throw ConfigFileError(ConfigFileError::Kind::notAnObject);
  // nlohmann's default object keeps its keys sorted and never escapes "/".
  return dataFromString(platform::JSONSerialization::data(json, 2) + "\n");
}

void VabeConfigFile::writeTo(const fs::path& file) const {
  // Making the path absolute first gives a bare file name a parent folder.
  platform::createDirectoriesOwnerOnly(fs::absolute(file).parent_path());
  // Built before the file is touched, so an error here leaves the old file as it was.
  const Data bytes = data();
  platform::writeFileAtomicallyOwnerOnly(bytes, file);
}

std::optional<std::string> VabeConfigFile::origin() const { return textAt(json, {"origin"}); }

// Needs both id and slug; a missing name is replaced by the slug.
std::optional<VabeConfigFile::Device> VabeConfigFile::device() const {
  const auto id = textAt(json, {"device", "id"});
  const auto slug = textAt(json, {"device", "slug"});
  if (!id || !slug) return std::nullopt;
  return Device{*id, *slug, textAt(json, {"device", "name"}).value_or(*slug)};
}

// For mcp the answer comes from its servers: one enabled server is enough, and no servers means
// false. The other kinds count as off until their flag says true.
bool VabeConfigFile::isEnabled(ProviderKind kind) const {
  if (kind == ProviderKind::mcp) {
    const auto servers = mcpServers();
    return std::any_of(servers.begin(), servers.end(), [](const McpServer& server) { return server.enabled; });
  }
  return boolean(at(json, {"providers", kind.rawValue(), "enabled"})).value_or(false);
}

std::vector<VabeConfigFile::McpServer> VabeConfigFile::mcpServers() const {
  std::vector<McpServer> servers;
  const JSON* list = mcpList(json);
  if (!list) return servers;
  for (const JSON& element : *list) {
    const auto slug = textAt(element, {"slug"});
    // A server without "enabled" counts as on, the opposite of a provider. One without a text slug
    // is left out, since setMcpServer finds servers by slug.
    if (slug) servers.push_back({*slug, boolean(at(element, {"enabled"})).value_or(true)});
  }
  return servers;
}

std::vector<std::string> VabeConfigFile::shellRoots() const {
  std::vector<std::string> roots;
  const JSON* list = at(json, {"providers", "shell", "roots"});
  if (!list || !list->is_array()) return roots;
  for (const JSON& element : *list)
    if (element.is_string()) roots.push_back(element.get<std::string>());
  return roots;
}

bool VabeConfigFile::paused() const { return boolean(at(json, {"paused"})).value_or(false); }

KeepAwakeMode VabeConfigFile::keepAwakeMode() const {
  // Anything but the exact word "always", a missing value included, means working.
  return textAt(json, {"keepAwake", "mode"}) == "always" ? KeepAwakeMode::always : KeepAwakeMode::working;
}

bool VabeConfigFile::keepAwakeOnBattery() const {
  return boolean(at(json, {"keepAwake", "onBattery"})).value_or(false);
}

// On unless the file says false, unlike the pause and battery flags.
bool VabeConfigFile::approvalNotifications() const {
  return boolean(at(json, {"notifications", "approvals"})).value_or(true);
}

void VabeConfigFile::setOrigin(const std::string& origin) {
  if (!json.is_object()) json = JSON::object();
  json["origin"] = origin;
}

void VabeConfigFile::setDevice(const Device& device) {
  JSON& member = objectAt(json, "device");
  member["id"] = device.id;
  member["slug"] = device.slug;
  member["name"] = device.name;
}

void VabeConfigFile::setEnabled(ProviderKind kind, bool enabled) {
  if (kind == ProviderKind::mcp) {
    // mcpServers returns copies, so the list can be changed while the loop runs.
    for (const McpServer& server : mcpServers()) setMcpServer(server.slug, enabled);
    return;
  }
  objectAt(objectAt(json, "providers"), std::string(kind.rawValue()))["enabled"] = enabled;
}

void VabeConfigFile::setMcpServer(std::string_view slug, bool enabled) {
  // Without this check, json["mcp"] below would add a null member when the key is missing.
  if (!mcpList(json)) return;
  // Each element with this slug is set, so duplicates stay in step; an unknown slug changes
  // nothing.
  for (JSON& element : json["mcp"])
    if (textAt(element, {"slug"}) == slug) element["enabled"] = enabled;
}

void VabeConfigFile::addShellRoots(const std::vector<fs::path>& paths, const fs::path& home) {
  std::vector<std::string> roots = shellRoots();
  for (const fs::path& path : paths) {
    // Shortened before the search, so that a folder already stored as "~/src" is not added again
    // as a full path.
    std::string root = tildify(path, home);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  setShellRoots(roots);
  setEnabled(ProviderKind::shell, true);
}

// Matches the stored text exactly, so a root kept as "~/src" must be passed in that form. When no
// root is left, the shell provider is turned off too.
void VabeConfigFile::removeShellRoot(std::string_view root) {
  std::vector<std::string> roots = shellRoots();
  std::erase(roots, root);
  setShellRoots(roots);
  if (roots.empty()) setEnabled(ProviderKind::shell, false);
}

void VabeConfigFile::setShellRoots(const std::vector<std::string>& roots) {
  // Replaces the whole list but keeps the provider's other members, such as "enabled".
  objectAt(objectAt(json, "providers"), "shell")["roots"] = roots;
}

void VabeConfigFile::setPaused(bool paused) {
  if (!json.is_object()) json = JSON::object();
  json["paused"] = paused;
}

void VabeConfigFile::setKeepAwakeMode(KeepAwakeMode mode) { objectAt(json, "keepAwake")["mode"] = mode.rawValue(); }

void VabeConfigFile::setKeepAwakeOnBattery(bool onBattery) { objectAt(json, "keepAwake")["onBattery"] = onBattery; }

void VabeConfigFile::setApprovalNotifications(bool approvals) {
  objectAt(json, "notifications")["approvals"] = approvals;
}

std::string VabeConfigFile::tildify(const fs::path& path, const fs::path& home) {
  const std::string homePath = withoutTrailingSlash(fs::absolute(home));
  const std::string absolute = withoutTrailingSlash(fs::absolute(path));
  if (absolute == homePath) return "~";
  // The added "/" keeps neighbours out: with home "/home/a", "/home/a/src" gives "~/src" but
  // "/home/ab" stays whole.
  if (absolute.starts_with(homePath + "/")) return "~" + absolute.substr(homePath.size());
  return absolute;
}

// Accepts null so that the result of at can be passed straight in. Only a JSON true or false
// counts: 1 or "true" gives none, and the caller's default applies.
std::optional<bool> VabeConfigFile::boolean(const JSON* value) {
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace VabeKit
