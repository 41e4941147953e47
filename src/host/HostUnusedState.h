#pragma once
// A state database a failed call made for nothing: the domain's bucket turned
// out not to exist, so the extension created the file and never wrote to it.
// Such a file goes again with the call; one that holds anything stays.
#include <filesystem>

namespace host {

// Removes `database` and its companions when it holds no item, no pending
// change and no unfinished move, rename, upload or claim, and no connection of
// any process holds it; true when it went. A file that cannot be read as such
// a database is left as it is, and so is one another call holds.
bool removeUnusedStateDatabase(const std::filesystem::path& database) noexcept;

}  // namespace host
