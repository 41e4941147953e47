/*
 * Cuts the setting into entries and each entry into words, both as views into the setting, and
 * builds owned strings only when the address goes in.
 */
#include "platform/system/BrowserCommand.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::string_view blanks = " \t\n";

// `word` with "%s" replaced by the address and "%%" by "%"; `used` tells whether "%s" was there.
std::string withAddress(std::string_view word, std::string_view address, bool& used) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // A "%" before any other character, or at the end of the word, stays as it is. The single pass
    // steps over both characters of a pair, so "%%s" gives "%s" and not the address, and a "%s"
    // inside the address is not replaced again.
    if (word[i] == '%' && i + 1 < word.size() && (word[i + 1] == 's' || word[i + 1] == '%')) {
      if (word[++i] == 's') {
        out += address;
        used = true;
      } else {
        out += '%';
      }
      continue;
    }
    out += word[i];
  }
  return out;
}

std::vector<std::string_view> wordsOf(std::string_view command) {
  std::vector<std::string_view> words;
  for (std::size_t start = command.find_first_not_of(blanks); start != std::string_view::npos;) {
    // After the last word find_first_of gives npos, the largest value, so min picks the end of the
    // command.
    const std::size_t end = std::min(command.find_first_of(blanks, start), command.size());
    words.push_back(command.substr(start, end - start));
    start = command.find_first_not_of(blanks, end);
  }
  return words;
}

}  // namespace

std::vector<BrowserCommand> browserCommands(std::string_view setting, std::string_view address) {
  std::vector<BrowserCommand> commands;
  std::size_t start = 0;
  // After the last entry `start` is size + 1, which ends the loop; <= still admits the empty entry
  // after a closing ":", which is then skipped.
  while (start <= setting.size()) {
    const std::size_t end = std::min(setting.find(':', start), setting.size());
    const std::string_view entry = setting.substr(start, end - start);
    start = end + 1;
    const auto words = wordsOf(entry);
    if (words.empty()) continue;
    const std::size_t first = entry.find_first_not_of(blanks), last = entry.find_last_not_of(blanks);
    BrowserCommand command{std::string(entry.substr(first, last - first + 1)), {}};
    bool used = false;
    // The program is never the address: only its arguments take it.
    command.words.emplace_back(words.front());
    for (std::size_t i = 1; i < words.size(); ++i) command.words.push_back(withAddress(words[i], address, used));
    // `used` gathers over all arguments, so one "%s" anywhere is enough: "open -n" gets the
    // address as a third word, "open %s -n" gets none added.
    if (!used) command.words.emplace_back(address);
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace platform
