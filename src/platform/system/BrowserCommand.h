#pragma once
// The commands a $BROWSER setting names, read as xdg-open and sensible-browser read it: a
// list of commands separated by ":", tried in order until one starts; each command split
// into words at blanks (no quotes, no variables: there is no shell); "%s" in an argument
// stands for the address and "%%" for "%", and a command without "%s" gets the address as
// its last word. The program word is taken as it is written. Unlike those scripts, the address is put in after the split, so it is always
// inside one word: an address with blanks, quotes or ";" never becomes words or a command.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct BrowserCommand {
  std::string entry;               // the command as the setting spells it (blanks around it left out), for messages
  std::vector<std::string> words;  // the program, then its arguments
};

// The commands of `setting` for opening `address`, in the order to try them; empty
// commands (as in "a::b") are left out.
std::vector<BrowserCommand> browserCommands(std::string_view setting, std::string_view address);

}  // namespace platform
