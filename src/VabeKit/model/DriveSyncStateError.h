#pragma once
#include <string>
#include <utility>

#include "VabeKit/Error.h"

namespace VabeKit {

// The state store's only error: a SQLite message or one of the store's own
// texts. Two errors are equal when their texts are.
class DriveSyncStateError : public Error {
 public:
  explicit DriveSyncStateError(std::string text) : Error("Drive sync state: " + text), text_(std::move(text)) {}

  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const DriveSyncStateError& a, const DriveSyncStateError& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace VabeKit
