/*
 * Hands DriveSync::rewrite single feed changes, together with the renames in flight and those just
 * ended, and compares the list it returns with the expected one. An empty list means the change is
 * dropped, and a list holding the same change means it passes. The expected values come from two
 * builders: one gives a change as the feed delivers it, the other the barer kind that a rewrite
 * puts in its place. No engine, state or Drive is set up, so the cases do not depend on each
 * other.
 */
#include <gtest/gtest.h>

#include "VabeKit/sync/DriveSync.h"

using namespace VabeKit;
using Kind = DriveChange::Kind;
using Rename = DriveSyncState::PendingRename;

namespace {

DriveChange change(Kind kind, std::string path, std::optional<std::string> from = std::nullopt) {
  DriveChange c;
  c.seq = 9;
  c.kind = std::move(kind);
  c.path = std::move(path);
  c.fromPath = std::move(from);
  // The etag and size mark a change that was handed on as it came, since made() leaves both at
  // their defaults.
  c.etag = "e";
  c.sizeBytes = 1;
  return c;
}

// A change the rewrite made: only seq, kind and path.
DriveChange made(Kind kind, std::string path) {
  DriveChange c;
  // The same number as in change(): what a rewrite makes keeps the seq of the change it came from.
  c.seq = 9;
  c.kind = std::move(kind);
  c.path = std::move(path);
  return c;
}

}  // namespace

TEST(DriveSyncRewrite, ChangesAroundRenamesInFlightAndJustEnded) {
  // Id, old path, new path. The local rows already lie under b/ while the feed may still speak of
  // a/, so the feed's a/x is the local b/x.
  const std::vector<Rename> inFlight{{"dir:a/", "a/", "b/"}};
  const std::vector<Rename> endedRecently{{"file:r.txt", "r.txt", "s.txt"}};
  const std::vector<Rename> none;
  struct Case {
    const char* name;
    DriveChange change;
    const std::vector<Rename>& pending;
    const std::vector<Rename>& ended;
    std::vector<DriveChange> expected;
  };
  // A move touches two places, and dropping its target must not lose its source: c to a/x still
  // deletes c. A folder source matches by prefix but a file source as a whole, so r.txt.bak
  // passes. When the target is b/x itself, no delete of b/x is made, as that is the row about to
  // be read.
  const Case cases[] = {
      {"put at a renamed source is dropped", change(Kind::put(), "a/x"), inFlight, none, {}},
      {"delete at a renamed source is dropped", change(Kind::deleteItem(), "a/x"), inFlight, none, {}},
      {"move onto a renamed source clears its old place", change(Kind::move(), "a/x", "c"), inFlight, none,
       {made(Kind::deleteItem(), "c")}},
      {"move within the renamed source is dropped", change(Kind::move(), "a/y", "a/x"), inFlight, none, {}},
      {"put carrying a source path onto a renamed source", change(Kind::put(), "a/x", "c"), inFlight, none, {}},
      {"move away drops the local row and reads the target", change(Kind::move(), "d", "a/x"), inFlight, none,
       {made(Kind::deleteItem(), "b/x"), made(Kind::access(), "d")}},
      {"move away onto the local place only reads it", change(Kind::move(), "b/x", "a/x"), inFlight, none,
       {made(Kind::access(), "b/x")}},
      {"other kinds from a renamed source are dropped", change(Kind::put(), "d", "a/x"), inFlight, none, {}},
      {"unrelated change passes", change(Kind::put(), "c"), inFlight, none, {change(Kind::put(), "c")}},
      {"put at a just-renamed path becomes a read", change(Kind::put(), "r.txt"), none, endedRecently,
       {made(Kind::access(), "r.txt")}},
      {"delete at a just-renamed path applies", change(Kind::deleteItem(), "r.txt"), none, endedRecently,
       {change(Kind::deleteItem(), "r.txt")}},
      {"expire at a just-renamed path applies", change(Kind::expire(), "r.txt"), none, endedRecently,
       {change(Kind::expire(), "r.txt")}},
      {"move from a just-renamed path reads both ends", change(Kind::move(), "q", "r.txt"), none, endedRecently,
       {made(Kind::access(), "q"), made(Kind::access(), "r.txt")}},
      {"a longer name is no source", change(Kind::put(), "r.txt.bak"), none, endedRecently,
       {change(Kind::put(), "r.txt.bak")}},
      {"no renames at all", change(Kind::other("rename"), "x"), none, none, {change(Kind::other("rename"), "x")}},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveSync::rewrite(c.change, c.pending, c.ended), c.expected) << c.name;
}

TEST(DriveSyncRewrite, PathsTheFeedWroteWithReplacementCharactersAreReadBack) {
  // U+FFFD where the feed could not write a key's bytes: the path may stand
  // for several keys or none, so the server is asked what lies at that text.
  const std::string unsure = "caf\xEF\xBF\xBD.txt";
  const std::vector<Rename> none;
  const std::vector<Rename> inFlight{{"dir:a/", "a/", "b/"}};
  // What is left of a move from an uncertain source: the target is certain, so it arrives as a put
  // with the move's seq, etag and size but no fromPath.
  DriveChange arrived = change(Kind::put(), "c.txt");
  struct Case {
    const char* name;
    DriveChange change;
    const std::vector<Rename>& pending;
    std::vector<DriveChange> expected;
  };
  // Even a delete turns into a read, as it could otherwise remove the row of a key really spelled
  // with U+FFFD. A rename in flight outranks this: under a/ the result is an empty list, not a
  // read.
  const Case cases[] = {
      {"put", change(Kind::put(), unsure), none, {made(Kind::access(), unsure)}},
      {"delete", change(Kind::deleteItem(), unsure), none, {made(Kind::access(), unsure)}},
      {"expire", change(Kind::expire(), "d/" + unsure), none, {made(Kind::access(), "d/" + unsure)}},
      {"other", change(Kind::other("tag"), unsure), none, {made(Kind::access(), unsure)}},
      {"move onto it clears the old place", change(Kind::move(), unsure, "c.txt"), none,
       {made(Kind::deleteItem(), "c.txt"), made(Kind::access(), unsure)}},
      {"move away from it arrives as a put", change(Kind::move(), "c.txt", unsure), none,
       {arrived, made(Kind::access(), unsure)}},
      {"move between two", change(Kind::move(), unsure, "x" + unsure), none,
       {made(Kind::access(), unsure), made(Kind::access(), "x" + unsure)}},
      {"move without a source", change(Kind::move(), unsure), none, {made(Kind::access(), unsure)}},
      {"inside a rename in flight it is dropped", change(Kind::put(), "a/" + unsure), inFlight, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveSync::rewrite(c.change, c.pending, none), c.expected) << c.name;
}
