#pragma once
// The pages the extension hands out for folder and working-set listings: the
// UTF-8 bytes of "after:" followed by a cursor, the last name (of a folder's
// child) or path (of the working set) that the previous page held. The
// system's own initial pages never begin with "after:", so they list from the start.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fileprovider/FileProviderTypes.h"

namespace VabeDrive::PageToken {

inline constexpr std::int64_t defaultPageSize = 500;

// The cursor a page holds; none for a page that does not begin with "after:"
// (ill-formed UTF-8 is read with replacement characters first).
std::optional<std::string> after(const platform::FileProviderPage& page);
// The page that lists on after `cursor`.
platform::FileProviderPage pageAfter(const std::string& cursor);

// How many items a page holds: the size the system suggests, or the default
// when it suggests none, or zero or less (which would read as "no limit" or
// as an empty listing).
std::int64_t limitFor(std::optional<std::int64_t> suggestedPageSize);

}  // namespace VabeDrive::PageToken
