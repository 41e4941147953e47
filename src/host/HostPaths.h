#pragma once
// How the host reads Drive paths and shows items: path components, the
// folder and name of a path, an item's kind, size and date as text, the type
// the system gives a file by its name.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/DriveHost.h"
#include "platform/fileprovider/UniformType.h"

namespace host {

// The components of a Drive path; "" and "/" have none.
std::vector<std::string> componentsOf(const std::string& path);
// The first `count` components joined with "/".
std::string joined(const std::vector<std::string>& parts, std::size_t count);
// A path's folder and last name: "a/b/c.txt" gives ("a/b", "c.txt").
std::pair<std::string, std::string> split(const std::string& path);

bool isFolder(const DriveHost::Item& item);
// A file's size in bytes, "-" for a folder, "?" when unknown.
std::string sizeText(const DriveHost::Item& item);
// The modification date in UTC, minutes precision; "" when unknown.
std::string dateText(const DriveHost::Item& item);
// The type the system gives a file by its name's extension; generic data otherwise.
platform::UniformType typeForName(const std::string& name);

}  // namespace host
