#include "host/HostPaths.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace host {

namespace fs = std::filesystem;

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (!path.empty()) path += '/';
    path += parts[i];
  }
  return path;
}

std::pair<std::string, std::string> split(const std::string& path) {
  const auto parts = componentsOf(path);
  if (parts.empty()) return {"", ""};
  return {joined(parts, parts.size() - 1), parts.back()};
}

bool isFolder(const DriveHost::Item& item) {
  const auto type = item->contentType();
  return type && type->conformsTo(platform::UniformType::folder());
}

std::string sizeText(const DriveHost::Item& item) {
  if (isFolder(item)) return "-";
  const auto size = item->documentSize();
  return size ? std::to_string(*size) : "?";
}

std::string dateText(const DriveHost::Item& item) {
  const auto date = item->contentModificationDate();
  if (!date) return "";
  const std::time_t seconds = static_cast<std::time_t>(date->time_since_epoch().count());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::ostringstream text;
  text << std::put_time(&utc, "%Y-%m-%d %H:%M");
  return text.str();
}

platform::UniformType typeForName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size() && dot > 0) {
    if (auto type = platform::UniformType::withFilenameExtension(name.substr(dot + 1))) return *type;
  }
  return platform::UniformType::data();
}

}  // namespace host
