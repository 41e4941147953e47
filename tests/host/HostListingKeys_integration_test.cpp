#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>

#include "VabeKit/domain/DriveDomain.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// Keys of the bucket that name no path an item can have (empty path parts,
// "." and "..", a NUL, bytes that are not UTF-8) are left out of the listing
// and of the change feed: no row is stored for them, and the host says once
// how many there were and why, with one example.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Every path the state database holds a row for.
std::vector<std::string> storedPaths(const fs::path& database) {
  sqlite3* db = nullptr;
  std::vector<std::string> paths;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT path FROM items", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        paths.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(HostListingKeys, KeysThatNameNoPathAreLeftOutCountedAndNeverStored) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
  const std::string nul("nul\0key.txt", 11);
  for (const std::string& key : {std::string("/lead.txt"), std::string("//double.txt"), std::string("a//b.txt"),
                                 std::string("./x"), std::string("a/../b"), std::string("a/./c"), nul,
                                 std::string("a/ok.txt")})
    drive.putObject(key, "bytes");

  const auto top = runHost(domain, {"list"});
  ASSERT_EQ(top.exitCode, 0) << top.errors;
  EXPECT_EQ(occurrences(top.output, "the Drive's listing held"), 1u) << top.output;
  EXPECT_TRUE(has(top.output, "the Drive's listing held 7 keys that name no path an item can have (")) << top.output;
  for (const std::string why : {"3 with an empty path part", "3 with a \".\" or \"..\" path part", "1 with a NUL character"})
    EXPECT_TRUE(has(top.output, why)) << why << "\n" << top.output;
  // The example as it can be shown: the NUL escaped.
  EXPECT_TRUE(has(top.output, "so they are left out; for example \"nul")) << top.output;
  EXPECT_FALSE(has(top.output, std::string(1, '\0')));
  EXPECT_TRUE(has(top.output, "  1 item in 1 page")) << top.output;  // a/ alone

  const auto inside = runHost(domain, {"list", "a"});
  ASSERT_EQ(inside.exitCode, 0) << inside.errors;
  EXPECT_TRUE(has(inside.output, "ok.txt")) << inside.output;
  EXPECT_TRUE(has(inside.output, "  1 item in 1 page")) << inside.output;
  EXPECT_FALSE(has(inside.output, "./")) << inside.output;

  const VabeKit::DriveDomainFiles files(domain.container(), "org_1");
  EXPECT_EQ(storedPaths(files.state("docs")), (std::vector<std::string>{"a/", "a/ok.txt"}));
}

TEST(HostListingKeys, KeysThatAreNotUtf8AreLeftOutAndCountedFromTheListingAndTheFeed) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // A key really spelled "r%E9sum%E9.txt" beside the key whose bytes it spells,
  // and a folder part that is not UTF-8.
  const std::vector<std::string> oddKeys{"caf\xE9.txt", "r\xE9sum\xE9.txt", "r%E9sum%E9.txt", "dir\xFF/inside.txt"};
  struct Case {
    const char* name;
    std::vector<std::string> listed, thenChanged;  // put before `list`, then before `changes`
    std::string told;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"one key in a listing",
       {"caf\xE9.txt"},
       {},
       "  the Drive's listing held 1 key that names no path an item can have (1 with bytes that are not UTF-8), "
       "so it is left out; for example \"caf\\xe9.txt\"\n",
       {"ok.txt"}},
      {"keys in a listing",
       oddKeys,
       {},
       "  the Drive's listing held 3 keys that name no path an item can have (3 with bytes that are not UTF-8), "
       "so they are left out; for example \"caf\\xe9.txt\"\n",
       {"ok.txt", "r%E9sum%E9.txt"}},
      // The feed's JSON can only carry such a key with U+FFFD for its bad bytes.
      {"keys in the change feed",
       {},
       oddKeys,
       "  the Drive's change feed held 3 keys that name no path an item can have (3 with bytes that are not UTF-8), "
       "so they are left out; for example \"caf\xEF\xBF\xBD.txt\"\n",
       {"ok.txt", "r%E9sum%E9.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriveEndpoint drive;
    TemporaryFolder folder;
    HostDomain domain(drive.endpoint(), drive.credentials(), folder.path());
    drive.putObject("ok.txt", "ok");
    for (const auto& key : c.listed) drive.putObject(key, key);
    auto last = runHost(domain, {"list"});
    ASSERT_EQ(last.exitCode, 0) << last.errors;
    if (!c.thenChanged.empty()) {
      for (const auto& key : c.thenChanged) drive.putObject(key, key);
      last = runHost(domain, {"changes"});
      ASSERT_EQ(last.exitCode, 0) << last.errors;
      EXPECT_TRUE(has(last.output, "    updated  r%E9sum%E9.txt")) << last.output;
    } else if (c.listed.size() > 1) {
      EXPECT_TRUE(has(last.output, "r%E9sum%E9.txt")) << last.output;
    }
    EXPECT_EQ(occurrences(last.output, c.told), 1u) << last.output;
    // The escaped spelling never stands for a key that is not UTF-8.
    EXPECT_FALSE(has(last.output, "caf%E9")) << last.output;
    EXPECT_EQ(filesStored(domain), std::set<std::string>(c.stored.begin(), c.stored.end()));
  }
}

}  // namespace
