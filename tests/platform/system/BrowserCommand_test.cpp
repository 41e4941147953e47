#include "platform/system/BrowserCommand.h"

#include <gtest/gtest.h>

// $BROWSER read as xdg-open and sensible-browser read it, with the address always inside
// one word and never the program.

namespace {

using Words = std::vector<std::vector<std::string>>;

Words wordsOf(const std::string& setting, const std::string& address) {
  Words words;
  for (const auto& command : platform::browserCommands(setting, address)) words.push_back(command.words);
  return words;
}

TEST(BrowserCommand, SplitsCommandsAndWordsAndPutsTheAddressInOneWord) {
  const std::string page = "http://127.0.0.1:9/authorize?a=1&b=2";
  const struct {
    std::string setting;
    Words words;
  } cases[] = {
      {"", {}},
      {" : ::", {}},
      {"firefox", {{"firefox", page}}},
      {"firefox --new-window", {{"firefox", "--new-window", page}}},
      {"  chromium\t--app=%s  --incognito ", {{"chromium", "--app=" + page, "--incognito"}}},
      {"w3m:lynx %s", {{"w3m", page}, {"lynx", page}}},
      {"::links:", {{"links", page}}},
      {"open 100%% %s %d", {{"open", "100%", page, "%d"}}},
      // The program is what the setting names, never the address.
      {"%s", {{"%s", page}}},
      {"%s %s", {{"%s", page}}},
  };
  for (const auto& c : cases) EXPECT_EQ(wordsOf(c.setting, page), c.words) << c.setting;

  // Blanks, quotes and ";" in the address stay in its one word.
  const std::string odd = "http://127.0.0.1:9/a b;touch x'\"";
  EXPECT_EQ(wordsOf("view --url=%s", odd), (Words{{"view", "--url=" + odd}}));
  // Each command keeps its text, for messages.
  const auto commands = platform::browserCommands("a -x: b %s", page);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].entry, "a -x");
  EXPECT_EQ(commands[1].entry, "b %s");
}

}  // namespace
