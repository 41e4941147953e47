#pragma once
// The current user's entry in the password database.
#include <optional>
#include <string>

namespace platform {

struct UserAccount {
  std::string home;   // may be empty
  std::string shell;  // the login shell; may be empty
};

// The entry of the process's real user id; none when the database has none.
std::optional<UserAccount> currentUserAccount();

}  // namespace platform
