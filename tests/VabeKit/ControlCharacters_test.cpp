#include "VabeKit/ControlCharacters.h"

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <string>

#include "VabeKit/TerminalText.h"
#include "VabeKit/model/DriveItemMapper.h"

using namespace VabeKit;

namespace {

std::string utf8(char32_t scalar) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar));
  return std::string(bytes, static_cast<std::size_t>(length));
}

// Each range's first and last scalar, and the ones just outside it.
TEST(ControlCharacters, TheRangesEndWhereTheRuleSays) {
  for (char32_t s : {U'\u0000', U'\u001F', U'\u007F', U'\u0085', U'\u009F', U'\u200B', U'\u200D', U'\u200F',
                     U'\u2028', U'\u2029', U'\u202A', U'\u202E', U'\u2060', U'\u2064', U'\u2066', U'\u2069', U'\uFEFF'})
    EXPECT_TRUE(isControlOrInvisible(s)) << std::hex << static_cast<unsigned>(s);
  for (char32_t s : {U' ', U'~', U'\u00A0', U'\u00AD', U'\u200A', U'\u2010', U'\u2027', U'\u202F', U'\u205F',
                     U'\u2065', U'\u206A', U'\u2070', U'\uFEFE', U'\uFF00', U'\U000E0001'})
    EXPECT_FALSE(isControlOrInvisible(s)) << std::hex << static_cast<unsigned>(s);
}

// Over every scalar: a name the Drive refuses for a control or invisible character
// names it with that character escaped, so the message shows why; and what the terminal
// shows as it is, the name rule does not call invisible.
TEST(ControlCharacters, TheNameRuleAndTheTerminalAgree) {
  for (char32_t s = 0; s <= 0x10FFFF; ++s) {
    if (s >= 0xD800 && s <= 0xDFFF) continue;
    const std::string name = "a" + utf8(s) + "b";
    const bool shownAsItIs = visibleText(name) == name;
    if (isControlOrInvisible(s)) {
      EXPECT_FALSE(shownAsItIs) << std::hex << static_cast<unsigned>(s);
      EXPECT_EQ(DriveItemMapper::refusalForName(name, "docs"), "control or invisible characters")
          << std::hex << static_cast<unsigned>(s);
    } else if (shownAsItIs) {
      EXPECT_NE(DriveItemMapper::refusalForName(name, "docs"), "control or invisible characters")
          << std::hex << static_cast<unsigned>(s);
    }
  }
}

}  // namespace
