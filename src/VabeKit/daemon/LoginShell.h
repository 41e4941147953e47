#pragma once
// The PATH the app gives the daemon: the folders of the user's login shell, a few
// fixed folders, then the PATH the app inherited. The functions here only build
// the shell's command, read its output and compose the PATH; LoginShellRunner
// runs the command.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VabeKit::LoginShell {

// What starts the probe: an executable and its arguments (argv[1] on).
struct Command {
  std::string executable;
  std::vector<std::string> arguments;
  bool operator==(const Command&) const = default;
};

// The line the shell prints its PATH on begins with this.
inline constexpr std::string_view marker = "__VABE_PATH__=";
// Used when no shell is given.
inline constexpr std::string_view defaultShell = "/bin/zsh";

// Makes `shell` (or the default shell when it is absent or empty) run as an
// interactive login shell, so that it reads the user's start-up files, and print a
// line feed, the marker and its PATH on a line of its own.
Command probe(const std::optional<std::string>& shell);

// The PATH from the last line of `output` that begins with the marker; none when
// no line does, or when nothing follows the marker on that line. Lines break at
// LF, VT, FF, CR, U+0085, U+2028 and U+2029.
std::optional<std::string> pathFromOutput(std::string_view output);

// The login shell's entries, then "/opt/homebrew/bin", "/usr/local/bin" and
// <home>/.bun/bin, then the inherited entries ("/usr/bin:/bin:/usr/sbin:/sbin"
// when there is no inherited PATH), each kept once where it first appears.
// Only absolute entries are kept: a relative one such as "." or "bin" would let
// the daemon's working folder decide which programs it runs. A home folder whose
// path holds ":" would split into other entries, so its folder is left out.
std::string daemonPath(const std::optional<std::string>& loginShell, const std::optional<std::string>& inherited,
                       const std::filesystem::path& home);

}  // namespace VabeKit::LoginShell
