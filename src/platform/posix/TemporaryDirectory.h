#pragma once
// The folder where a process keeps its temporary files, and what chose it.
//
// As the C library and the shell's tools read it: the first of $TMPDIR (and
// the other names the C++ library reads: $TMP, $TEMP, $TEMPDIR) that is set
// and not empty, else /tmp. A variable set to "" counts as unset, as it does
// for mktemp(1) and most programs; std::filesystem::temp_directory_path()
// would take it as the current folder's "", which no folder has.
#include <filesystem>
#include <string>

namespace platform {

struct TemporaryDirectory {
  std::filesystem::path path;
  std::string setBy;  // the variable that named it; "" for the default, /tmp

  // Where it came from, for a message: "set by TMPDIR", or "the default".
  std::string origin() const;
};

// Never throws: whether the folder can be used is found by using it.
TemporaryDirectory temporaryDirectory();

}  // namespace platform
