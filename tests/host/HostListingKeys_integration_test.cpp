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
// "." and "..", a NUL) are left out of the listing: no row is stored for them,
// and the host says once how many there were and why, with one example.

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

}  // namespace
