// A shell-quoted word, pasted into a real shell, is the word again, byte for byte: bash for
// every form, and the POSIX sh of the system for the forms it knows (plain and single quotes).
#include <gtest/gtest.h>

#include <filesystem>

#include "VabeKit/TerminalText.h"
#include "support/ChildProcess.h"

namespace {

std::string echoedBy(const char* shell, const std::string& quoted) {
  const auto result = testsupport::runProgram({shell, "-c", "printf %s " + quoted}, "");
  EXPECT_EQ(result.exitCode, 0) << shell << " " << quoted << ": " << result.errors;
  return result.output;
}

TEST(TerminalTextShells, AQuotedWordIsTheWordAgain) {
  const std::vector<std::string> words = {
      "apr_01HZ-x.y:z@a%b+c=d,e/f",
      "a b",
      "it's",
      "$(touch owned) `touch owned` ${HOME} $HOME",
      "a;b|c&d<e>f*?[x]!#~ {a,b}",
      "~",
      "-n",
      "back\\slash\\",
      "caf\u00e9 \u65e5\u672c",
      "line\nbreak",
      "x\r\x1b[2K'\\\"$(touch owned)",
      "\u202Eid\u2066",
      "dri\u200Bve\uFEFF\U000E0001",
      "\xff\xfe bytes",
      "\x01\x7f\t",
  };
  for (const auto& word : words) {
    const std::string quoted = VabeKit::shellQuoted(word);
    SCOPED_TRACE(quoted);
    EXPECT_EQ(echoedBy("/bin/bash", quoted), word);
    if (!quoted.starts_with("$'")) {
      EXPECT_EQ(echoedBy("/bin/sh", quoted), word);
    }
  }
  EXPECT_FALSE(std::filesystem::exists("owned"));
}

}  // namespace
