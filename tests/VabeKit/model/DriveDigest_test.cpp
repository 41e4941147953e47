/*
 * Checks the SHA-256, HMAC and hex helpers against known or separately computed digests, then the
 * code that builds on file contents: chunked file hashing, matching a local file to a remote
 * item's etag, and file sizes. Timestamp parsing and slash trimming follow as plain tables. The
 * file tests write into a temporary folder of their own, and two of them share contents larger
 * than two 1 MiB reads.
 */
#include "VabeKit/model/DriveDigest.h"

#include <gtest/gtest.h>

#include <cctype>

#include "support/TemporaryFolder.h"

using namespace VabeKit;

TEST(DriveSHA256, EmptyInputMatchesTheConstant) {
  EXPECT_EQ(lowercaseHex(DriveSHA256::hash(Data{})), DriveSHA256::emptyHex);
}

TEST(DriveSHA256, IncrementalEqualsOneShotAndCopiesKeepState) {
  DriveSHA256 h;
  h.update(std::string_view("hello "));
  // The copy must own its state: "world" goes to `h` afterwards and may not reach it, so one
  // prefix can be finished in two ways.
  DriveSHA256 copy = h;
  h.update(std::string_view("world"));
  EXPECT_EQ(h.finalize(), DriveSHA256::hash(std::string_view("hello world")));
  EXPECT_EQ(copy.finalize(), DriveSHA256::hash(std::string_view("hello ")));
}

TEST(DriveHMAC, Rfc4231Case2) {
  EXPECT_EQ(lowercaseHex(DriveHMAC::sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(LowercaseHex, Bytes) {
  EXPECT_EQ(lowercaseHex(Data{0x00, 0x0F, 0xAB}), "000fab");
  EXPECT_EQ(lowercaseHex(Data{}), "");
}

namespace {

// Goes to the platform digest directly, so the expected etag doesn't come from the code under
// test. MD5 fills 16 of the 32 bytes, and the value from `finish` limits the hex to those.
std::string md5Hex(const std::string& bytes) {
  platform::Digest md5(platform::Digest::Algorithm::md5);
  md5.update(bytes.data(), bytes.size());
  std::uint8_t out[32];
  return lowercaseHex(out, md5.finish(out));
}

std::string upper(std::string s) {
  // `toupper` is undefined for negative values other than EOF, which a plain char above 0x7F can
  // be, hence the cast to unsigned first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Bytes that differ from one 1 MiB read to the next, so a chunk loop that skips,
// repeats or reorders reads changes the digest.
std::string spanningContents() {
  // Two full 1 MiB reads and a partial third of 512 KiB + 7 bytes, so the short last read is
  // covered too.
  std::string s(2 * 1024 * 1024 + 1024 * 512 + 7, '\0');
  // The byte is bits 13 to 20 of the product. Since the multiplier is odd, moving `i` on by 2^20
  // flips bit 20, so each byte of the second MiB differs from its counterpart in the first in the
  // top bit.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

}  // namespace

TEST(DriveSHA256, FileHashStreamsInChunks) {
  testsupport::TemporaryFolder folder;
  const std::string contents = spanningContents();
  EXPECT_EQ(DriveSHA256::hashFileAt(folder.write("big", contents)), DriveSHA256::hash(contents));
  EXPECT_EQ(lowercaseHex(DriveSHA256::hashFileAt(folder.write("empty", ""))), DriveSHA256::emptyHex);
  // A missing file must throw; returning a digest would make it look like a file with contents.
  EXPECT_THROW(DriveSHA256::hashFileAt(folder / "missing"), std::system_error);
}

TEST(DriveContentTag, SameOnlyForAPlainMd5OfTheSameSize) {
  testsupport::TemporaryFolder folder;
  const std::string contents = spanningContents();
  const auto file = folder.write("f", contents);
  const std::string md5 = md5Hex(contents);
  const auto size = static_cast<std::int64_t>(contents.size());
  // A match needs a 32-digit hex etag in either case, a known and equal size, and an equal digest.
  // The multipart row has 29 + 3 = 32 characters, so length alone can't rule it out. A missing
  // file gives false here, where `hashFileAt` throws.
  struct Case { std::filesystem::path file; std::optional<std::string> etag; std::optional<std::int64_t> size; bool same; }
  cases[] = {
      {file, md5, size, true},
      {file, upper(md5), size, true},
      {file, std::nullopt, size, false},
      {file, md5 + "0", size, false},
      {file, md5.substr(0, 29) + "-12", size, false},  // a multipart etag, 32 characters
      {file, md5, std::nullopt, false},
      {file, md5, size - 1, false},
      {folder / "missing", md5, size, false},
      {file, std::string(32, '0'), size, false},
  };
  for (const auto& c : cases) {
    DriveItem item{.path = "f", .name = "f", .etag = c.etag, .size = c.size};
    EXPECT_EQ(DriveContentTag::same(c.file, item), c.same) << c.etag.value_or("-") << " " << c.size.value_or(-1);
  }
  // Size 0 is a known size, unlike a missing one, so an empty file can still match.
  DriveItem empty{.etag = "d41d8cd98f00b204e9800998ecf8427e", .size = 0};
  EXPECT_TRUE(DriveContentTag::same(folder.write("e", ""), empty));
}

TEST(FileSize, OfFiles) {
  testsupport::TemporaryFolder folder;
  EXPECT_EQ(fileSizeOf(folder.write("e", "")), 0);
  EXPECT_EQ(fileSizeOf(folder.write("f", "12345")), 5);
  EXPECT_THROW(fileSizeOf(folder / "missing"), std::filesystem::filesystem_error);
}

TEST(ISO8601, Forms) {
  const double base = 1741338300;  // 2025-03-07T09:05:00Z
  // Seconds and a zone are required, the zone as Z or an offset with a colon. The offset is
  // subtracted: 04:35:00.25 at -04:30 is 09:05:00.25 UTC. February 29 passes in 2024 but not in
  // 2025.
  struct Case { std::string text; std::optional<double> seconds; } cases[] = {
      {"2025-03-07T09:05:00Z", base},
      {"2025-03-07T09:05:00.500Z", base + 0.5},
      {"2025-03-07T09:05:00.123456789Z", base + 0.123456789},
      {"2025-03-07T10:05:00+01:00", base},
      {"2025-03-07T04:35:00.25-04:30", base + 0.25},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2025-03-07", std::nullopt},
      {"", std::nullopt},
      {"2025-03-07T09:05Z", std::nullopt},
      {"2025-03-07 09:05:00Z", std::nullopt},
      {"2025-03-07T09:05:00", std::nullopt},
      {"2025-03-07T09:05:00.Z", std::nullopt},
      {"2025-03-07T09:05:00+0100", std::nullopt},
      {"2025-02-29T09:05:00Z", std::nullopt},
      {"2025-03-07T24:00:00Z", std::nullopt},
      {"2025-03-07T09:05:00Zjunk", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = ISO8601::parse(c.text);
    // ASSERT leaves the test on a mismatch, so `*c.seconds` below is never read from an empty
    // optional.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(platform::secondsSince1970(*parsed), *c.seconds) << c.text;
    }
  }
  EXPECT_EQ(*ISO8601::parse("2025-03-07T09:05:00.500Z") - *ISO8601::parse("2025-03-07T09:05:00Z"),
            platform::Seconds(0.5));
}

TEST(TrimmingSlash, OnlyTrailing) {
  // A run of trailing slashes goes as a whole, which turns "/" into an empty string; leading and
  // inner slashes stay.
  struct Case { std::string in, out; } cases[] = {{"a/b//", "a/b"}, {"/", ""}, {"/a/b", "/a/b"}, {"", ""},
                                                  {"https://x.example/", "https://x.example"}};
  for (const auto& c : cases) EXPECT_EQ(trimmingSlash(c.in), c.out);
}
