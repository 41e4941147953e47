/*
 * Checks how an HTTP answer to a request for changes is turned into a page, an "unavailable"
 * result or nothing. Status, content type and body go through a local decode helper, and the
 * outcome is compared with values made by two small builders. The position from which changes were
 * asked for goes in as well, since a page that gives no position of its own falls back to it. The
 * last tests leave decoding aside and cover a single change: how its kinds compare and when it can
 * stand for an object.
 */
#include "VabeKit/client/DriveFeed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace VabeKit;

namespace {

const std::optional<std::string> kJSON = "application/json; charset=utf-8";

// Sets only the three fields a row cannot do without. The others keep their defaults, which is
// also what a row with unreadable optional values is expected to decode to.
DriveChange change(std::int64_t seq, DriveChange::Kind kind, std::string path) {
  DriveChange c;
  c.seq = seq;
  c.kind = std::move(kind);
  c.path = std::move(path);
  return c;
}

DriveFeedPage page(std::vector<DriveChange> changes, std::int64_t next, bool hasMore,
                   std::optional<std::int64_t> head = std::nullopt) {
  return DriveFeedPage{std::move(changes), next, hasMore, head};
}

// No row or field in the page cases holds 100, so a next of 100 in an expected page can only have
// come from this default.
std::optional<DriveFeedAnswer> decode(std::int64_t status, std::optional<std::string> contentType,
                                      const std::string& body, std::int64_t since = 100) {
  return DriveChangesJSON().decode(status, contentType, dataFromString(body), since);
}

}  // namespace

TEST(DriveChangesJSON, ReadsPages) {
  // Two readable rows shared by several cases. Their last seq is 8, which keeps it apart from the
  // explicit next of 20 used with them.
  const std::string two = R"({"seq": 7, "kind": "put", "path": "a.txt"}, {"seq": 8, "kind": "delete", "path": "b"})";
  struct Case {
    const char* name;
    std::string body;
    DriveFeedPage expected;
  };
  // A readable next wins, even when negative or different from the last seq; "4x2" gives way to
  // the cursor, 40. With neither, the last row's seq is used, and without rows the position asked
  // from. A row lacking a readable seq, kind or path cuts the page there. Rows 7 and 8 stay, 9 has
  // no path, and 10 is dropped although it is readable. Next is then 8, not the body's 20, and
  // more is reported despite has_more being false, so that asking again from there skips nothing.
  // The head survives a cut.
  const std::vector<Case> cases = {
      {"empty page", R"({"changes": []})", page({}, 100, false)},
      {"next as a string", R"({"changes": [], "next": "42"})", page({}, 42, false)},
      {"unreadable next falls back to the cursor", R"({"changes": [], "next": "4x2", "cursor": 40})",
       page({}, 40, false)},
      {"next before the last seq", R"({"changes": [)" + two + R"(], "next": 20, "has_more": true, "head": 30})",
       page({change(7, DriveChange::Kind::put(), "a.txt"), change(8, DriveChange::Kind::deleteItem(), "b")}, 20, true,
            30)},
      {"the last seq without next or cursor", R"({"changes": [)" + two + "]}",
       page({change(7, DriveChange::Kind::put(), "a.txt"), change(8, DriveChange::Kind::deleteItem(), "b")}, 8,
            false)},
      {"cut at an unreadable row",
       R"({"changes": [)" + two + R"(, {"seq": 9, "kind": "put"}, {"seq": 10, "kind": "put", "path": "c"}],
           "next": 20, "has_more": false})",
       page({change(7, DriveChange::Kind::put(), "a.txt"), change(8, DriveChange::Kind::deleteItem(), "b")}, 8, true)},
      {"cut at the first row", R"({"changes": [{"kind": "put", "path": "x"}], "next": 20, "head": 25})",
       page({}, 100, true, 25)},
      {"a row that is not an object cuts", R"({"changes": ["put"]})", page({}, 100, true)},
      {"seq as a string", R"({"changes": [{"seq": "17", "kind": "put", "path": "p"}]})",
       page({change(17, DriveChange::Kind::put(), "p")}, 17, false)},
      {"seq with a sign", R"({"changes": [{"seq": "+17", "kind": "put", "path": "p"}]})",
       page({change(17, DriveChange::Kind::put(), "p")}, 17, false)},
      {"integral number as seq", R"({"changes": [{"seq": 17.0, "kind": "put", "path": "p"}]})",
       page({change(17, DriveChange::Kind::put(), "p")}, 17, false)},
      {"fractional seq is unreadable", R"({"changes": [{"seq": 17.5, "kind": "put", "path": "p"}]})",
       page({}, 100, true)},
      {"seq beyond 64 bits is unreadable", R"({"changes": [{"seq": 9223372036854775808, "kind": "put", "path": "p"}]})",
       page({}, 100, true)},
      {"seq with blanks is unreadable", R"({"changes": [{"seq": " 17", "kind": "put", "path": "p"}]})",
       page({}, 100, true)},
      {"null seq is unreadable", R"({"changes": [{"seq": null, "kind": "put", "path": "p"}]})", page({}, 100, true)},
      {"kind of another type is unreadable", R"({"changes": [{"seq": 1, "kind": 3, "path": "p"}]})",
       page({}, 100, true)},
      {"unknown kind", R"({"changes": [{"seq": 1, "kind": "rename", "path": "p"}]})",
       page({change(1, DriveChange::Kind::other("rename"), "p")}, 1, false)},
      {"null has_more counts as absent", R"({"changes": [], "has_more": null, "head": "77"})",
       page({}, 100, false, 77)},
      {"head without a value", R"({"changes": [], "head": "soon"})", page({}, 100, false)},
      {"other keys are ignored", R"({"changes": [], "bucket": "docs", "next": -3})", page({}, -3, false)},
      // A key that is not UTF-8, written by a writer that checks, and by one that passes its bytes through.
      {"a key written with U+FFFD", R"({"changes": [{"seq": 1, "kind": "put", "path": "caf\ufffd.txt"}]})",
       page({change(1, DriveChange::Kind::put(), "caf\xEF\xBF\xBD.txt")}, 1, false)},
      {"a key's bytes passed through are read as U+FFFD",
       "{\"changes\": [{\"seq\": 1, \"kind\": \"put\", \"path\": \"caf\xE9.txt\"}, "
       "{\"seq\": 2, \"kind\": \"put\", \"path\": \"dir\xFF/inside.txt\"}]}",
       page({change(1, DriveChange::Kind::put(), "caf\xEF\xBF\xBD.txt"),
             change(2, DriveChange::Kind::put(), "dir\xEF\xBF\xBD/inside.txt")},
            2, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DriveFeedAnswer> answer = decode(200, kJSON, c.body);
    // Stops the whole test at the first case that does not decode, because the next line
    // dereferences the optional.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, DriveFeedAnswer::withPage(c.expected)) << answer->description();
  }
}

// Optional fields never cut a page. A value of the wrong type, or a size such as "n/a", counts as
// absent and the row stays, whereas "12" is read as the number 12.
TEST(DriveChangesJSON, ReadsOptionalFieldsLeniently) {
  std::optional<DriveFeedAnswer> answer = decode(200, "application/json", R"({"changes": [
      {"seq": 1, "kind": "move", "path": "new/a.txt", "from_path": "old/a.txt", "file_id": "f1", "version_id": "v1",
       "size_bytes": "12", "mime_type": "text/plain", "etag": "\"9b2c\""},
      {"seq": 2, "kind": "put", "path": "b", "from_path": 1, "file_id": [], "version_id": {}, "size_bytes": "n/a",
       "mime_type": false, "etag": 5}]})");
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->page.changes.size(), 2u);
  const DriveChange& full = answer->page.changes[0];
  EXPECT_EQ(full.kind, DriveChange::Kind::move());
  EXPECT_EQ(full.fromPath, "old/a.txt");
  EXPECT_EQ(full.fileId, "f1");
  EXPECT_EQ(full.versionId, "v1");
  EXPECT_EQ(full.sizeBytes, 12);
  EXPECT_EQ(full.mimeType, "text/plain");
  // The JSON string holds the etag within double quotes, as HTTP writes it; the decoded field
  // comes without them.
  EXPECT_EQ(full.etag, "9b2c");
  // Row 2 carries every optional key with an unusable value, so it must equal a change on which
  // none of them was set.
  DriveChange mistyped = change(2, DriveChange::Kind::put(), "b");
  EXPECT_EQ(answer->page.changes[1], mistyped);
  EXPECT_FALSE(mistyped.object().has_value());
}

// An empty optional and an unavailable answer are different outcomes. The 400, 404, 405 and 501
// cases are unavailable, the 404 even with a well-formed JSON page, and so is a 200 whose type is
// missing or not JSON. Nothing is returned for the 304, 403 and 500 cases, or when a JSON answer
// has no usable list of changes. A has_more of the wrong type also voids the answer, unlike a bad
// next or head, which is merely passed over.
TEST(DriveChangesJSON, TellsPagesFromUnavailableAndUnreadableAnswers) {
  struct Case {
    const char* name;
    std::int64_t status;
    std::optional<std::string> contentType;
    std::string body;
    std::optional<DriveFeedAnswer> expected;
  };
  const auto empty = DriveFeedAnswer::withPage(page({}, 100, false));
  const auto unavailable = DriveFeedAnswer::unavailable();
  const std::vector<Case> cases = {
      {"JSON page", 200, kJSON, R"({"changes": []})", empty},
      {"upper-case JSON type", 200, "Application/JSON", R"({"changes": []})", empty},
      {"JSON type of another kind", 206, "application/problem+json", R"({"changes": []})", empty},
      {"has_more as a string", 200, kJSON, R"({"changes": [], "has_more": "true"})", std::nullopt},
      {"changes missing", 200, kJSON, R"({"next": 3})", std::nullopt},
      {"changes not a list", 200, kJSON, R"({"changes": {}})", std::nullopt},
      {"changes null", 200, kJSON, R"({"changes": null})", std::nullopt},
      {"a list at the top", 200, kJSON, R"([])", std::nullopt},
      {"not JSON at all", 200, kJSON, "<html>", std::nullopt},
      {"empty body", 200, kJSON, "", std::nullopt},
      // Read as U+FFFD, so that one key that is not UTF-8 cannot stop the feed (see ReadsPages).
      {"invalid UTF-8", 200, kJSON, "{\"changes\": [], \"x\": \"\xC3\x28\"}", empty},
      {"200 without a type", 200, std::nullopt, R"({"changes": []})", unavailable},
      {"200 HTML", 200, "text/html", "<html></html>", unavailable},
      {"404 HTML", 404, "text/html", "<html>Not Found</html>", unavailable},
      {"404 JSON", 404, kJSON, R"({"changes": []})", unavailable},
      {"400", 400, "application/xml", "<Error/>", unavailable},
      {"405", 405, std::nullopt, "", unavailable},
      {"501", 501, "application/xml", "<Error><Code>NotImplemented</Code></Error>", unavailable},
      {"201 without JSON", 201, "text/plain", "ok", std::nullopt},
      {"304", 304, std::nullopt, "", std::nullopt},
      {"403 XML error", 403, "application/xml", "<Error><Code>AccessDenied</Code></Error>", std::nullopt},
      {"500 JSON", 500, kJSON, R"({"error": "boom"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optionals themselves, so an expected nullopt needs no branch of its own and a
    // failing case does not keep the later ones from running.
    EXPECT_EQ(decode(c.status, c.contentType, c.body), c.expected);
  }
}

TEST(DriveChangesJSON, SurvivesDeepOrLargeInput) {
  // Brackets that are opened and never closed: a parser that recursed once for each could exhaust
  // the stack, so the answer has to be an ordinary refusal.
  std::string deep(100000, '[');
  EXPECT_FALSE(decode(200, kJSON, deep).has_value());
  std::string rows = R"({"changes": [)";
  for (int i = 1; i <= 500; ++i) {
    // JSON allows no comma before the first element or after the last.
    if (i > 1) rows += ",";
    rows += R"({"seq": )" + std::to_string(i) + R"(, "kind": "put", "path": "f)" + std::to_string(i) + "\"}";
  }
  rows += "]}";
  std::optional<DriveFeedAnswer> answer = decode(200, kJSON, rows);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->page.changes.size(), 500u);
  // The body has no next, so it comes from the last of the 500 rows and not from the 100 passed as
  // the starting position.
  EXPECT_EQ(answer->page.next, 500);
}

// Building a kind from a word maps the known lower-case words to their own kinds; "PUT" differs in
// case and stays an unknown kind that keeps its word. The other() factory does no such mapping, so
// other("put") does not equal put(). Code that holds a word from the feed must use the constructor
// to get the known kind.
TEST(DriveChange, Kinds) {
  EXPECT_EQ(DriveChange::Kind("put"), DriveChange::Kind::put());
  EXPECT_EQ(DriveChange::Kind("move"), DriveChange::Kind::move());
  EXPECT_EQ(DriveChange::Kind("delete"), DriveChange::Kind::deleteItem());
  EXPECT_EQ(DriveChange::Kind("expire"), DriveChange::Kind::expire());
  EXPECT_EQ(DriveChange::Kind("access"), DriveChange::Kind::access());
  EXPECT_EQ(DriveChange::Kind("PUT"), DriveChange::Kind::other("PUT"));
  EXPECT_NE(DriveChange::Kind::other("a"), DriveChange::Kind::other("b"));
  EXPECT_NE(DriveChange::Kind::other("put"), DriveChange::Kind::put());
  EXPECT_EQ(DriveChange::Kind("delete").description(), "delete");
  EXPECT_EQ(DriveChange::Kind("rename").description(), "rename");
}

// Goes through neither, etag alone, size alone and both, and only the last yields an object.
TEST(DriveChange, ObjectNeedsEtagAndSize) {
  DriveChange c = change(5, DriveChange::Kind::move(), "new/a.txt");
  c.fromPath = "old/a.txt";
  c.mimeType = "text/plain";
  EXPECT_FALSE(c.object().has_value());
  c.etag = "e";
  EXPECT_FALSE(c.object().has_value());
  // Without this reset the next check would have both values and no longer show that a size alone
  // is too little.
  c.etag.reset();
  c.sizeBytes = 3;
  EXPECT_FALSE(c.object().has_value());
  c.etag = "e";
  DriveObject expected;
  // The object takes the path the file was moved to; fromPath has no place in it.
  expected.path = "new/a.txt";
  expected.etag = "e";
  expected.size = 3;
  expected.mimeType = "text/plain";
  EXPECT_EQ(c.object(), expected);
  // Nothing set on the change supplies a modification time or metadata, so a caller must not read
  // their absence as a fact about the stored file.
  EXPECT_FALSE(c.object()->modified.has_value());
  EXPECT_TRUE(c.object()->metadata.empty());
}
