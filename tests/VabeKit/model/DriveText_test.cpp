/*
 * Pins how UTF-8 text is repaired, normalised, compared, cut and classified, mostly through tables
 * of input and expected bytes. Two rules run through the cases: ill-formed bytes become U+FFFD
 * when text is repaired or lowercased, yet compare by their raw values, and cuts fall between
 * user-perceived characters, not inside one. The tests share no state beyond the constants at the
 * top, so their order does not matter.
 */
#include "VabeKit/model/DriveText.h"

#include <gtest/gtest.h>

using namespace VabeKit;

namespace {
const std::string eAcute = "\xC3\xA9";            // U+00E9
const std::string eCombining = "e\xCC\x81";       // e U+0301
// 18 bytes: three 4-byte emoji joined by two 3-byte U+200D. Together they are one grapheme, from
// whose size the byte budgets in GraphemeCuts are computed.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 3 people, ZWJ
}  // namespace

TEST(DriveText, RepairReplacesEachMaximalSubpart) {
  // E2 82 is a valid start of a longer sequence, so both bytes share one replacement. C0 can start
  // nothing and A0 may not follow ED, so there each byte is replaced alone. The literal before "b"
  // is split because a hex escape would take the b as another digit.
  struct Case { std::string in, out; } cases[] = {
      {"abc", "abc"},
      {eAcute, eAcute},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                      // truncated 3-byte sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // over-long form: one per byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriveText::repairUtf8(c.in), c.out) << c.in;
    EXPECT_TRUE(DriveText::isValidUtf8(DriveText::repairUtf8(c.in)));
  }
  EXPECT_FALSE(DriveText::isValidUtf8("\xC3"));
}

TEST(DriveText, NormalFormAndFolding) {
  EXPECT_EQ(DriveText::nfc(eCombining), eAcute);
  EXPECT_EQ(DriveText::nfc("Plain ASCII"), "Plain ASCII");
  EXPECT_EQ(DriveText::caseFold("MiXeD.TXT"), "mixed.txt");
  EXPECT_EQ(DriveText::caseFold("\xC3\x84"), "\xC3\xA4");              // Ä -> ä, diacritic kept
  EXPECT_EQ(DriveText::caseFold("\xEF\xBC\xA1"), "\xEF\xBD\x81");      // fullwidth A -> fullwidth a, width kept
  EXPECT_TRUE(DriveText::equivalent(eCombining, eAcute));
  EXPECT_FALSE(DriveText::equivalent("e", eAcute));
  // Equivalence is canonical only; a caller that wants case ignored has to fold both sides first.
  EXPECT_FALSE(DriveText::equivalent("A", "a"));
}

// Ill-formed bytes are no text with a canonical form: read as U+FFFD, two names
// with different bytes (or one with U+FFFD itself) would be one name.
TEST(DriveText, IllFormedTextIsEquivalentOnlyToItsOwnBytes) {
  const std::string replacement = "caf\xEF\xBF\xBD.txt";
  // In the last row the valid parts are canonically equal, but one bad byte puts the whole string
  // under byte comparison, so the pair differs.
  struct Case { std::string a, b; bool same; } cases[] = {
      {"caf\xE9.txt", "caf\xE9.txt", true},
      {"caf\xE9.txt", "caf\xE8.txt", false},
      {"caf\xE9.txt", replacement, false},
      {replacement, "caf\x80.txt", false},
      {eCombining + "\xFF", eAcute + "\xFF", false},
  };
  for (const auto& c : cases) {
    // Checked in both orders, since the answer must not depend on which side is ill-formed.
    EXPECT_EQ(DriveText::equivalent(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(DriveText::equivalent(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(DriveText, EquivalentPrefixCutsAtCharacters) {
  struct Case { std::string text, prefix; std::optional<std::string> rest; } cases[] = {
      {"a/b", "", "a/b"},
      {"a/b", "a/", "b"},
      {"a/b", "b", std::nullopt},
      {eCombining + "/x", eAcute + "/", "x"},
      {eAcute + "/x", eCombining + "/", "x"},
      {eCombining + "x", "e", std::nullopt},  // "e" is not a whole character of "é"
      {"a\r\nb", "a\r", std::nullopt},        // CR LF is one character
      {"a\r\nb", "a\r\n", "b"},
      {"ab", "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rest = DriveText::afterEquivalentPrefix(c.text, c.prefix);
    // Copied into an optional string so both sides have one type; nullopt means the prefix did not
    // match, which differs from an empty remainder.
    EXPECT_EQ(rest ? std::optional<std::string>(*rest) : std::nullopt, c.rest) << c.text << " / " << c.prefix;
  }
}

TEST(DriveText, GraphemeCuts) {
  EXPECT_EQ(DriveText::lastGrapheme("ab"), "b");
  EXPECT_EQ(DriveText::lastGrapheme("a\r\n"), "\r\n");
  EXPECT_EQ(DriveText::lastGrapheme("x" + family), family);
  EXPECT_EQ(DriveText::droppingLastGrapheme("a" + eCombining), "a");
  EXPECT_EQ(DriveText::droppingLastGrapheme(""), "");

  const std::string two = family + family;
  // The budget counts bytes, the cut whole graphemes. For "a", e + U+0301, "b" with budget 2, the
  // bytes "ae" would fit, but the accented character needs 3, so the result stops at "a".
  struct Case { std::string text; std::size_t budget; std::string out; } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"a\r\nb", 2, "a"},
      {two, family.size() * 2 - 1, family},
      {two, family.size() - 1, ""},
      {"a" + eCombining + "b", 2, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveText::prefixWithinBytes(c.text, c.budget), c.out) << c.text;
}

TEST(DriveText, ScalarSets) {
  for (char32_t s : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u2028', U'\u2029',
                     U'\u3000', U'\u2003'})
    EXPECT_TRUE(DriveText::isWhitespaceOrNewline(s)) << std::hex << static_cast<unsigned>(s);
  for (char32_t s : {U'a', U'\u200B', U'\uFEFF', U'\u0000'})
    EXPECT_FALSE(DriveText::isWhitespaceOrNewline(s)) << std::hex << static_cast<unsigned>(s);

  EXPECT_EQ(DriveText::firstScalar(eAcute + "x"), U'\u00E9');
  // A scalar, not a grapheme: the family ends in U+1F467, although lastGrapheme returns all 18
  // bytes of it.
  EXPECT_EQ(DriveText::lastScalar("x" + family), U'\U0001F467');
  EXPECT_EQ(DriveText::lastScalar("x\xE2\x82"), U'\uFFFD');
}

namespace VabeKit::DriveText {
namespace {

TEST(DriveText, LowerCaseByFullUnicodeMapping) {
  EXPECT_EQ(lowercased("COM.Google.Chrome"), "com.google.chrome");
  EXPECT_EQ(lowercased("MAC\u212A"), "mack");       // KELVIN SIGN lowers to k
  EXPECT_EQ(lowercased("STRASSE \u00C9"), "strasse \u00E9");
  EXPECT_EQ(lowercased("\u00DF"), "\u00DF");       // lower case, not a case fold
  EXPECT_EQ(lowercased("a\xff"), "a\xEF\xBF\xBD");  // ill-formed bytes read as U+FFFD
}

}  // namespace
}  // namespace VabeKit::DriveText
