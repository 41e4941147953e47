/*
 * Covers the rules that tie Drive keys to names and places: splitting and joining paths, moving
 * them under another folder, minting identifiers, hiding areas, refusing names and finding free
 * ones. A path is a string in which a trailing slash marks a folder and the empty string is the
 * root. Much of the data spells é in two ways, because comparisons must treat the spellings as
 * equal while existing paths keep the bytes they came with.
 */
#include "VabeKit/model/DriveItemMapper.h"

#include <gtest/gtest.h>

using namespace VabeKit;
namespace M = VabeKit::DriveItemMapper;

namespace {
// The same letter under NFC, but 2 bytes here and 3 in the decomposed form below, so a byte
// comparison or length tells them apart.
const std::string eAcute = "\xC3\xA9";       // U+00E9
const std::string eCombining = "e\xCC\x81";  // e U+0301
}  // namespace

TEST(DriveItemMapper, PathArithmetic) {
  // A folder's own trailing slash isn't a separator: "a/b/" has parent "a/" and name "b". In "a//"
  // the second slash closes an empty name. Ancestors run from the outermost inwards, without the
  // root or the path itself.
  struct Case { std::string path, parent, name; std::vector<std::string> ancestors; } cases[] = {
      {"", "", "", {}},
      {"a/", "", "a", {}},
      {"c.txt", "", "c.txt", {}},
      {"a//", "a/", "", {"a/"}},
      {"a/b/", "a/", "b", {"a/"}},
      {"a/b/c.txt", "a/b/", "c.txt", {"a/", "a/b/"}},
      {"x/" + eCombining + "/y", "x/" + eCombining + "/", "y", {"x/", "x/" + eCombining + "/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(M::parentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(M::nameOf(c.path), c.name) << c.path;
    EXPECT_EQ(M::ancestorsOf(c.path), c.ancestors) << c.path;
  }
}

TEST(DriveItemMapper, ChildRebaseAndIdentifiers) {
  // Only the new name is composed. The parent must keep its bytes, as the line with "A" below
  // shows, or the child would fall under a different key.
  EXPECT_EQ(M::childOf("a/", eCombining, true), "a/" + eAcute + "/");
  EXPECT_EQ(M::childOf("", "b.txt", false), "b.txt");
  EXPECT_EQ(M::childOf("A" + eCombining + "/", "x", false), "A" + eCombining + "/x");  // parent kept as given

  // A path outside `from` comes back unchanged, and "ab/c" is outside "a/". The prefix matches
  // across spellings, so its length in the path can differ from that of `from`: decomposed é and a
  // slash take 4 bytes against 3 composed, and cutting by the size of `from` would split the path
  // wrongly.
  struct Rebase { std::string path, from, to, out; } rebases[] = {
      {"a/b/c.txt", "a/", "z/", "z/b/c.txt"},
      {"a/b/c.txt", "", "z/", "z/a/b/c.txt"},
      {"ab/c", "a/", "z/", "ab/c"},
      {"A/c", "a/", "z/", "A/c"},
      {eCombining + "/c", eAcute + "/", "z/", "z/c"},
      {eAcute + "/c", eCombining + "/", "z/", "z/c"},
  };
  for (const auto& r : rebases) EXPECT_EQ(M::rebase(r.path, r.from, r.to), r.out) << r.path;

  EXPECT_EQ(M::mintedIdentifierFor("a/b/"), "dir:a/b/");
  EXPECT_EQ(M::mintedIdentifierFor("a/b.txt"), "file:a/b.txt");
  for (const std::string path : {"a/b/", "a/b.txt", "x"})
    EXPECT_EQ(M::mintedPathOf(M::mintedIdentifierFor(path)), path) << path;
  // The prefix and the trailing slash have to agree, and a path must follow: "dir:a" lacks the
  // slash, "file:a/" has one too many. Other identifiers yield no path instead of a guess.
  for (const char* other : {"", "file:", "dir:", "dir:a", "file:a/", "found-file", "a/b.txt"})
    EXPECT_EQ(M::mintedPathOf(other), std::nullopt) << other;
}

TEST(DriveItemMapper, HiddenAreasAndClutter) {
  // Only what lies beneath a hidden top-level folder is hidden, compared by whole part and exact
  // case. Plain "tmp" is shown as an item, though `refusalForName` rejects it as a name at the
  // root.
  struct Shown { std::string path; bool shown; } shown[] = {
      {"", false}, {"tmp", true}, {"tmp/x", false}, {"Tmp/x", true}, {".mail/x/y", false},
      {".fleet/", false}, {"docs/tmp/x", true}, {".mailbox/x", true},
  };
  for (const auto& s : shown) EXPECT_EQ(M::isShown(s.path), s.shown) << s.path;

  // The "~$" marker counts only at the start, and fixed names match by exact case.
  struct Clutter { std::string name; bool clutter; } clutter[] = {
      {".DS_Store", true}, {"Thumbs.db", true}, {"desktop.ini", true}, {".localized", true},
      {"~$report.docx", true}, {".~lock.a.odt#", true}, {".ds_store", false}, {"x~$", false},
      {"~", false}, {"~$\xCC\x81x", false},  // "$" with a combining mark is not "$"
  };
  for (const auto& c : clutter) EXPECT_EQ(M::isLocalClutter(c.name), c.clutter) << c.name;
}

TEST(DriveItemMapper, KeysThatNameNoReachablePath) {
  const std::optional<std::string> reachable;
  const std::string empty = "an empty path part", dots = "a \".\" or \"..\" path part";
  // One trailing slash is fine, a second makes an empty part. Dots matter only as a whole part, so
  // "..a/b." passes. The NUL key is given its length, since the constructor would otherwise stop
  // at the NUL.
  const struct {
    std::string key;
    std::optional<std::string> reason;
  } cases[] = {
      {"a.txt", reachable},          {"a/b/c.txt", reachable},
      {"a/", reachable},             {"..a/b.", reachable},
      {"a/" + eAcute, reachable},    {"/lead.txt", empty},
      {"//double.txt", empty},       {"a//b.txt", empty},
      {"a//", empty},                {"/", empty},
      {"", empty},                   {"./x", dots},
      {"a/../b", dots},              {"a/.", dots},
      {"../", dots},                 {std::string("a\0b", 3), "a NUL character"},
      {"bad\xFF.txt", "bytes that are not UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(M::unreachableReason(c.key), c.reason) << c.key;
}

TEST(DriveItemMapper, RefusalsInOrder) {
  const std::string slash = "slashes are not allowed in Drive names";
  const std::string space = "Drive names cannot start or end with a space";
  const std::string invisible = "control or invisible characters";
  const std::string reserved = "a name the Drive keeps for itself";
  const std::string deepParent = std::string(1000, 'p') + "/";
  // Rows that break two rules fix the order: encoding, then slashes, then spaces, then invisible
  // characters. Reserved names apply at the root only and by exact case. The path limit counts one
  // byte beyond parent and name. Some literals are split because a following "a" or "b" would be
  // read as part of the hex escape.
  struct Case { std::string name, parent; std::optional<std::string> reason; } cases[] = {
      {"", "", "not a file name"},
      {".", "docs/", "not a file name"},
      {"..", "", "not a file name"},
      {"a/b", "", slash},
      {"a\\b", "", slash},              // a backslash is a slash
      {"caf\xC3\xA9\\b", "", slash},  // in a name that is not ASCII too
      {"a/b\\", "", slash},
      {" /", "", slash},                  // slashes are judged before spaces
      {"caf\xE9.txt", "", "bytes that are not UTF-8"},  // no NFC form: judged before all else
      {" \xFF/", "", "bytes that are not UTF-8"},
      {"   ", "", space},
      {"a\t", "", space},                 // a trailing tab is a space first
      {"\xC2\xA0" "a", "", space},        // no-break space
      {"a\xE3\x80\x80", "", space},       // ideographic space
      {"a\tb", "", invisible},
      {"a\xE2\x80\x8B" "b", "", invisible},  // zero-width space is not white space
      {"\xE2\x80\x8B" "a", "", invisible},
      {"a\xEF\xBB\xBF", "", invisible},
      {std::string(255, 'x'), "", std::nullopt},
      {std::string(256, 'x'), "", "longer than 255 bytes"},
      {std::string(22, 'n'), deepParent, std::nullopt},   // 1001 + 22 + 1 = 1024
      {std::string(23, 'n'), deepParent, "the path is longer than 1024 bytes"},
      {".mail", "", reserved},
      {"tmp", "", reserved},
      {".mail", "docs/", std::nullopt},
      {"Tmp", "", std::nullopt},
      {"~$report.docx", "docs/", "kept on this Mac only"},
      {".DS_Store", "", "kept on this Mac only"},
      {"Report " + eAcute + ".txt", "docs/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(M::refusalForName(c.name, c.parent), c.reason) << c.name;

  // The composed form is judged: 85 decomposed é are 255 bytes, 170 composed.
  std::string decomposed;
  // 86 and not 85, because 85 would fit the limit in either form and prove nothing: 86 are 258
  // bytes as given and 172 composed.
  for (int i = 0; i < 86; ++i) decomposed += eCombining;
  EXPECT_EQ(decomposed.size(), 258u);
  EXPECT_EQ(M::refusalForName(decomposed, ""), std::nullopt);
}

TEST(DriveItemMapper, CollisionKeys) {
  const std::string upperAUmlaut = "\xC3\x84", lowerAUmlaut = "\xC3\xA4", aCombining = "a\xCC\x88";
  EXPECT_EQ(M::collisionKey(upperAUmlaut), M::collisionKey(lowerAUmlaut));
  EXPECT_EQ(M::collisionKey(aCombining), M::collisionKey(lowerAUmlaut));
  EXPECT_EQ(M::collisionKey("A" "\xCC\x88"), M::collisionKey(lowerAUmlaut));
  // Case and composition are folded, accents are not, so "a" and "ä" can stand side by side.
  EXPECT_NE(M::collisionKey("a"), M::collisionKey(lowerAUmlaut));
  EXPECT_EQ(M::collisionKey("Report.TXT"), "report.txt");
}

TEST(DriveItemMapper, FreeNames) {
  // `taken` holds collision keys, not names, which is why "Notes" meets "notes". Counting starts
  // at 2 and goes on past taken numbers; the result keeps the caller's spelling. The number goes
  // before the last dot unless that dot leads the name.
  struct Case { std::string name; std::unordered_set<std::string> taken; std::string out; } cases[] = {
      {"a.txt", {}, "a.txt"},
      {eCombining + ".txt", {}, eCombining + ".txt"},  // free names stay as given
      {"a.txt", {"a.txt"}, "a (2).txt"},
      {"a.tar.gz", {"a.tar.gz"}, "a.tar (2).gz"},
      {".profile", {".profile"}, ".profile (2)"},
      {"a.", {"a."}, "a (2)."},
      {"Notes", {"notes", "notes (2)"}, "Notes (3)"},
      {"E\xCC\x81t" "e", {eAcute + "te"}, "E\xCC\x81t" "e (2)"},  // collides through NFC and case
  };
  for (const auto& c : cases) EXPECT_EQ(M::disambiguated(c.name, c.taken), c.out) << c.name;
}
