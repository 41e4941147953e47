#include "VabeDrive/PageToken.h"

#include <string_view>

#include "VabeKit/model/DriveText.h"

namespace VabeDrive::PageToken {
namespace {
constexpr std::string_view prefix = "after:";
}

std::optional<std::string> after(const platform::FileProviderPage& page) {
  std::string text = VabeKit::DriveText::repairUtf8(
      std::string_view(reinterpret_cast<const char*>(page.data()), page.size()));
  if (!std::string_view(text).starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

platform::FileProviderPage pageAfter(const std::string& cursor) {
  // One copy of the whole text (an insert after the prefix trips GCC 12's bounds warning at -O2).
  const std::string text = std::string(prefix) + cursor;
  return platform::FileProviderPage(text.begin(), text.end());
}

std::int64_t limitFor(std::optional<std::int64_t> suggestedPageSize) {
  if (!suggestedPageSize || *suggestedPageSize <= 0) return defaultPageSize;
  return *suggestedPageSize;
}

}  // namespace VabeDrive::PageToken
