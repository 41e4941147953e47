#pragma once
// Pure rules on Drive paths and names: path arithmetic, the hidden top-level
// areas, identifier minting, collision keys, free sibling names and the
// reasons a new name is refused. Every function is total.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace VabeKit::DriveItemMapper {

// Top-level areas of a bucket that are never listed, stored or offered.
inline constexpr std::array<std::string_view, 3> hiddenRoots{"tmp/", ".mail/", ".fleet/"};

// False for the root and for every path inside a hidden area (exact, case-sensitive).
bool isShown(std::string_view path);
// Why a key of the bucket names no path an item can have, or none when it names
// one: "bytes that are not UTF-8" (notUtf8Reason), "a NUL character", "an empty
// path part" ("/a", "a//b") or "a \".\" or \"..\" path part". A folder key's one
// trailing "/" is no part. Each reason reads after "with".
std::optional<std::string> unreachableReason(std::string_view key);
inline constexpr std::string_view notUtf8Reason = "bytes that are not UTF-8";
bool isFolderPath(std::string_view path);

// "a/b/c.txt" -> "a/b/"; "a/b/" -> "a/"; top level -> "". One trailing "/" is dropped first.
std::string parentOf(std::string_view path);
// The last component without its trailing "/".
std::string nameOf(std::string_view path);
// Every ancestor folder path, shallowest first, root excluded.
std::vector<std::string> ancestorsOf(std::string_view path);
// parent + NFC(name) (+ "/" for a folder); the parent is used unchanged.
std::string childOf(std::string_view parent, std::string_view name, bool folder);
// The path with `from` replaced by `to` when it begins with `from` (canonically equivalent); else unchanged.
std::string rebase(std::string_view path, std::string_view from, std::string_view to);

// Nothing when `name` may be created in `parent`; else the user-facing reason.
std::optional<std::string> refusalForName(std::string_view name, std::string_view parent);

// The key under which sibling names collide: NFC, then case folding.
std::string collisionKey(std::string_view name);
// `name` itself when its key is free, else the first "base (N)ext" for N = 2, 3, ... whose key is free.
std::string disambiguated(std::string_view name, const std::function<bool(const std::string& key)>& isTaken);
std::string disambiguated(std::string_view name, const std::unordered_set<std::string>& takenKeys);

// "dir:" + path for a folder path, else "file:" + path.
std::string mintedIdentifierFor(std::string_view path);
// The path such an identifier was minted from (an item keeps its identifier
// when it moves, so this is where it was first stored); none for other text.
std::optional<std::string> mintedPathOf(std::string_view identifier);

// Side files of desktop systems that stay on this machine.
bool isLocalClutter(std::string_view name);

// Splits a name at its last "." into base and extension (dot included). A name
// without a dot, or whose last dot is its first character (".profile"), has no extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name);

}  // namespace VabeKit::DriveItemMapper
