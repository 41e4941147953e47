#include "VabeKit/daemon/LoginShell.h"

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

TEST(LoginShell, ProbeRunsTheGivenShellOrZshAsAnInteractiveLoginShell) {
  const std::vector<std::string> arguments{"-ilc", "printf '\\n__VABE_PATH__=%s\\n' \"$PATH\""};
  EXPECT_EQ(LoginShell::probe(std::nullopt), (LoginShell::Command{"/bin/zsh", arguments}));
  EXPECT_EQ(LoginShell::probe(""), (LoginShell::Command{"/bin/zsh", arguments}));
  EXPECT_EQ(LoginShell::probe("/bin/bash"), (LoginShell::Command{"/bin/bash", arguments}));
  // Byte for byte: the backslash and the n are two characters the shell's printf reads.
  EXPECT_EQ(arguments[1].size(), 37u);
}

TEST(LoginShell, PathComesFromTheLastMarkerLine) {
  struct Case {
    std::string output;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"motd\n__VABE_PATH__=/x\nnoise\n__VABE_PATH__=/a:/b\n", "/a:/b"},
      {"no final newline from an rc file\n__VABE_PATH__=/a:/b", "/a:/b"},
      {"__VABE_PATH__= /a : /b \r\n", " /a : /b "},  // the rest is not trimmed
      {"__VABE_PATH__=/x\n__VABE_PATH__=\n", std::nullopt},  // the last marker line decides
      {"say __VABE_PATH__=/a\n", std::nullopt},              // only at the start of a line
      {"", std::nullopt},
      {"nothing here\n", std::nullopt},
      // Every line break counts, CR LF as one, and empty lines are dropped.
      {"__VABE_PATH__=/a\r\n\r\n", "/a"},
      {"__VABE_PATH__=/a\r__VABE_PATH__=/b\x0B__VABE_PATH__=/c\x0Cx", "/c"},
      {"__VABE_PATH__=/a\xC2\x85__VABE_PATH__=/b", "/b"},
      {"__VABE_PATH__=/a\xE2\x80\xA8z", "/a"},
      {"z\xE2\x80\xA9__VABE_PATH__=/\xC3\xA9t\xC3\xA9", "/\xC3\xA9t\xC3\xA9"},
      {"__VABE_PATH__=/a\xE2\x80\xAA", "/a\xE2\x80\xAA"},  // U+202A is no line break
  };
  for (const Case& c : cases) EXPECT_EQ(LoginShell::pathFromOutput(c.output), c.path) << c.output;
}

TEST(LoginShell, DaemonPathJoinsLoginFixedAndInheritedFoldersOnce) {
  struct Case {
    std::optional<std::string> login, inherited;
    std::string home;
    std::string path;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/Users/me",
       "/opt/homebrew/bin:/usr/local/bin:/Users/me/.bun/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"/usr/local/bin::/opt/homebrew/bin:/x", "/usr/bin:/x", "/Users/me",
       "/usr/local/bin:/opt/homebrew/bin:/x:/Users/me/.bun/bin:/usr/bin"},
      // Present but empty: the built-in system folders stay out.
      {std::nullopt, "", "/Users/me", "/opt/homebrew/bin:/usr/local/bin:/Users/me/.bun/bin"},
      // Exact text: a trailing "/" or another case is another entry.
      {"/usr/bin/:/USR/BIN", "/usr/bin", "/h", "/usr/bin/:/USR/BIN:/opt/homebrew/bin:/usr/local/bin:/h/.bun/bin:/usr/bin"},
      {std::nullopt, std::nullopt, "/Users/me/", "/opt/homebrew/bin:/usr/local/bin:/Users/me/.bun/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      // Relative entries would let the daemon's working folder choose its programs.
      {".:bin:/a:./b:~/c", "/usr/bin:.::sbin", "/h", "/a:/opt/homebrew/bin:/usr/local/bin:/h/.bun/bin:/usr/bin"},
      // A home folder holding ":" is not split into entries of its own.
      {"/a", "/b", "/home/odd:/tmp/evil", "/a:/opt/homebrew/bin:/usr/local/bin:/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LoginShell::daemonPath(c.login, c.inherited, c.home), c.path) << c.home << " " << c.login.value_or("-");
}

}  // namespace
}  // namespace VabeKit
