// put and get through a symbolic link that another program keeps turning between
// a plain file (or folder) and the domain's own state database (or its folder),
// while other calls work on the same domain: put never reads the database, get
// never replaces it, and each says the refusal whenever it met the database.
// What is checked and what is read or replaced must be one file: a check by path
// followed by an open by path reads whatever the path leads to by then.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 30;
const std::string kRefusal = "is this domain's state database, or a file SQLite keeps beside it";
const std::string kSQLiteHeader = "SQLite format 3";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Turns `link` between leading to `one` and to `other` until it ends, each time
// after a pause of a few milliseconds, as a program flipping it in a loop does.
// Each turn replaces the link in one step (a new link renamed over it), so that
// the link is always there and leads to one of the two.
class FlippingLink {
 public:
  FlippingLink(fs::path link, fs::path one, fs::path other) : link_(std::move(link)) {
    fs::create_symlink(one, link_);
    thread_ = std::thread([this, one = std::move(one), other = std::move(other)] {
      std::mt19937 pauses(std::random_device{}());
      std::uniform_int_distribution<int> pause(1, 30);
      const fs::path next = link_.string() + ".next";
      for (bool toOther = true; !stop_.load(); toOther = !toOther) {
        std::error_code ignored;
        fs::remove(next, ignored);
        fs::create_symlink(toOther ? other : one, next, ignored);
        fs::rename(next, link_, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(pauses)));
      }
    });
  }
  ~FlippingLink() {
    stop_.store(true);
    thread_.join();
  }

 private:
  fs::path link_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The names in `folder`, but for the companions SQLite makes and removes as it goes.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("-wal") && !name.ends_with("-shm") && !name.ends_with("-journal")) names.insert(name);
  }
  return names;
}

struct Domain {
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
  fs::path database;

  Domain() {
    for (int n = 0; n < 20; ++n) drive.putObject("P/f" + std::to_string(n) + ".txt", "file " + std::to_string(n));
    drive.putObject("M0/a.txt", "moved about");
    EXPECT_EQ(runHost(domain, {"list"}).exitCode, 0);
    database = stateDatabaseOf(domain);
  }

  std::string header() const { return TemporaryFolder::read(database).substr(0, kSQLiteHeader.size()); }

  // Calls on the domain alongside the one under test in round `round`: a move
  // (of a folder of its own, so it never fails for the call under test), two
  // `changes` and a listing.
  std::vector<BackgroundHost> alongside(int round) {
    std::vector<BackgroundHost> calls;
    calls.push_back(startHost(domain, {"mv", "M" + std::to_string(round - 1), "M" + std::to_string(round)}));
    calls.push_back(startHost(domain, {"changes"}));
    calls.push_back(startHost(domain, {"list", "P"}));
    calls.push_back(startHost(domain, {"changes"}));
    return calls;
  }
};

TEST(HostFlippingLinks, PutThroughALinkTurningToTheDatabaseNeverReadsIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  Domain at;
  const std::string plain = "the plain file's bytes\n";
  const fs::path plainFile = at.folder.write("plain.txt", plain);
  const fs::path link = at.folder.path() / "link";
  int uploaded = 0, refused = 0;
  {
    FlippingLink flipping(link, plainFile, at.database);
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      auto others = at.alongside(round);
      const std::string key = "P/up" + std::to_string(round) + ".txt";
      const auto put = runHost(at.domain, {"put", link.string(), key});
      for (auto& other : others) {
        const auto result = other.result.get();
        EXPECT_FALSE(has(result.errors, "damaged")) << result.output << result.errors;
      }
      const auto object = at.drive.object(key);
      if (put.exitCode == 0) {
        ++uploaded;
        ASSERT_TRUE(object.has_value()) << put.output;
        EXPECT_EQ(object->content, plain) << "the Drive got other bytes than the plain file's";
      } else {
        ++refused;
        EXPECT_EQ(put.exitCode, 1) << put.output << put.errors;
        // The refusal is said, naming the link the user gave.
        EXPECT_TRUE(has(put.errors, "\"" + link.string() + "\" " + kRefusal)) << put.errors;
        EXPECT_FALSE(object.has_value()) << "refused, and yet the Drive holds " << key;
      }
      ASSERT_EQ(at.header(), kSQLiteHeader);
      ASSERT_EQ(integrityOf(at.database), "ok");
    }
  }
  // Nothing on the Drive came from the database, whatever the calls said.
  for (const auto& key : at.drive.keys("")) {
    const auto object = at.drive.object(key);
    ASSERT_TRUE(object.has_value()) << key;
    EXPECT_FALSE(object->content.str().starts_with(kSQLiteHeader)) << key << " holds the state database";
  }
  std::cout << uploaded << " rounds put the plain file, " << refused << " met the database and refused it\n";
}

TEST(HostFlippingLinks, GetThroughAFolderLinkTurningToTheDatabasesFolderNeverReplacesIt) {
  if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  Domain at;
  const fs::path plainFolder = at.folder.path() / "plain";
  fs::create_directory(plainFolder);
  const fs::path link = at.folder.path() / "folder-link";
  const std::string name = at.database.filename().string();
  int fetched = 0, refused = 0;
  const auto before = namesIn(at.database.parent_path());
  {
    FlippingLink flipping(link, plainFolder, at.database.parent_path());
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      auto others = at.alongside(round);
      const std::string content = "file " + std::to_string(round % 20);
      // The file fetched bears the database's name, in whichever folder the link leads to.
      const auto get = runHost(at.domain, {"get", "P/f" + std::to_string(round % 20) + ".txt", (link / name).string()});
      for (auto& other : others) {
        const auto result = other.result.get();
        EXPECT_FALSE(has(result.errors, "damaged")) << result.output << result.errors;
      }
      if (get.exitCode == 0) {
        ++fetched;
        EXPECT_EQ(TemporaryFolder::read(plainFolder / name), content);
      } else {
        // Whichever folder the link led to, the fetch went there alone: it never fails for a folder that changed.
        ++refused;
        EXPECT_EQ(get.exitCode, 1) << get.output << get.errors;
        EXPECT_TRUE(has(get.errors, kRefusal)) << get.errors;
      }
      ASSERT_EQ(at.header(), kSQLiteHeader) << get.output << get.errors;
      ASSERT_EQ(integrityOf(at.database), "ok");
    }
  }
  // Nothing of a fetch was left in the database's folder.
  EXPECT_EQ(namesIn(at.database.parent_path()), before);
  std::cout << fetched << " rounds fetched into the plain folder, " << refused << " met the database and refused it\n";
}

}  // namespace
