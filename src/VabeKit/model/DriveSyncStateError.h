#pragma once
#include <optional>
#include <string>
#include <utility>

#include "VabeKit/Error.h"

namespace VabeKit {

// The state store's only error: a SQLite message or one of the store's own
// texts. Two errors are equal when their texts are.
class DriveSyncStateError : public Error {
 public:
  explicit DriveSyncStateError(std::string text, std::optional<int> sqliteCode = std::nullopt)
      : Error("Drive sync state: " + text), text_(std::move(text)), sqliteCode_(sqliteCode) {}

  const std::string& text() const noexcept { return text_; }
  // SQLite's result code, when SQLite failed (the store's own refusals have
  // none): tells a damaged or full database from a busy one. Not compared.
  const std::optional<int>& sqliteCode() const noexcept { return sqliteCode_; }
  friend bool operator==(const DriveSyncStateError& a, const DriveSyncStateError& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::optional<int> sqliteCode_;
};

}  // namespace VabeKit
