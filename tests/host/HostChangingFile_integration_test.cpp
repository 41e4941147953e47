// `put` of a local file that changes while it goes up, as vabe-drive-host runs
// it against the fake Drive endpoint. The endpoint holds the upload at a known
// point (partway through a single PUT's body, or once a part or the whole body
// arrived) while the test changes the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "VabeDrive/FileProviderExtension.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPartSize = VabeDrive::FileProviderExtension::partSize;
// One PUT's body, far larger than what the socket buffers between the host and
// the endpoint hold: the host is still reading the file while the body is held.
constexpr std::int64_t kOnePutSize = 40 << 20;
constexpr std::size_t kHeldAfter = 64 << 10;
constexpr std::size_t kGrowth = 5'000'000;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string patterned(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

void grow(const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << std::string(kGrowth, 'g'); }

class HostChangingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (hostProgram().empty()) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  }

  fs::path localFile(std::int64_t size) { return folder.write("big.bin", patterned(static_cast<std::size_t>(size))); }

  // `put` of `local` as big.bin, while the endpoint holds the upload at `held`:
  // `change` is made there, then the upload goes on.
  ProgramResult putChanging(const fs::path& local, const FakeDriveFault& held,
                            const std::shared_ptr<FakeDriveHold>& gate, const std::function<void()>& change) {
    drive.addFault(held);
    auto host = startHost(domain, {"put", local.string(), "big.bin"});
    const bool arrived = gate->waitForArrivals(1, 120s);
    if (arrived) change();
    gate->release();
    EXPECT_TRUE(arrived) << "the upload never reached the hold";
    return host.result.get();
  }

  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
};

TEST_F(HostChangingFile, AFileThatChangesBeforeItIsReadWholeIsNamedAndTheDriveKeepsWhatItHeld) {
  struct Case {
    const char* name;
    bool overAnOldVersion;  // the Drive holds big.bin already: the put is an edit
    std::int64_t size;
    bool multipart;
    std::function<void(const fs::path&)> change;
    std::string how;
  };
  const auto halve = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); };
  const std::string onePut = std::to_string(kOnePutSize), parts = std::to_string(kPartSize + 1);
  const Case cases[] = {
      {"one PUT, grows", false, kOnePutSize, false, grow,
       "it grew from " + onePut + " to " + std::to_string(kOnePutSize + kGrowth) + " bytes"},
      {"multipart, grows", false, kPartSize + 1, true, grow,
       "it grew from " + parts + " to " + std::to_string(kPartSize + 1 + kGrowth) + " bytes"},
      {"one PUT over an old version, shrinks", true, kOnePutSize, false, halve,
       "it shrank from " + onePut + " to " + std::to_string(kOnePutSize / 2) + " bytes"},
      {"multipart over an old version, shrinks", true, kPartSize + 1, true, halve,
       "it shrank from " + parts + " to " + std::to_string((kPartSize + 1) / 2) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.removeObject("big.bin");
    if (c.overAnOldVersion) {
      drive.putObject("big.bin", "the Drive's version");
      ASSERT_EQ(runHost(domain, {"list"}).exitCode, 0);
    }
    const auto local = localFile(c.size);
    const auto aborted = drive.abortedUploads().size();
    auto gate = std::make_shared<FakeDriveHold>();
    const auto held = c.multipart ? FakeDriveFault::holdAt(gate).on("PUT", "/docs/big.bin", "partNumber")
                                  : FakeDriveFault::holdMidBody(gate, kHeldAfter).on("PUT", "/docs/big.bin");

    const auto put = putChanging(local, held, gate, [&] { c.change(local); });
    EXPECT_EQ(put.exitCode, 1) << put.output << put.errors;
    EXPECT_TRUE(has(put.errors, "the file on this Mac changed while it was put: " + c.how)) << put.errors;
    EXPECT_TRUE(has(put.errors, "The file: " + local.string())) << put.errors;
    EXPECT_FALSE(has(put.errors, "network")) << put.errors;
    EXPECT_FALSE(has(put.errors, "Drive's answer")) << put.errors;
    EXPECT_FALSE(has(put.output, "created")) << put.output;

    // Nothing of the upload was kept: the Drive holds what it held, and so does this Mac's record.
    if (c.multipart) {
      EXPECT_EQ(drive.abortedUploads().size(), aborted + 1);
      EXPECT_TRUE(drive.openUploads().empty());
    }
    if (!c.overAnOldVersion) {
      EXPECT_FALSE(drive.object("big.bin"));
      EXPECT_FALSE(filesStored(domain).contains("big.bin"));
      continue;
    }
    ASSERT_TRUE(drive.object("big.bin"));
    EXPECT_EQ(drive.object("big.bin")->content, "the Drive's version");
    const auto fetched = folder.path() / "fetched.bin";
    const auto get = runHost(domain, {"get", "big.bin", fetched.string()});
    ASSERT_EQ(get.exitCode, 0) << get.errors;
    EXPECT_EQ(TemporaryFolder::read(fetched), "the Drive's version");
  }
}

TEST_F(HostChangingFile, AFileThatChangesOnceItWasReadLeavesTheVersionReadWhichGetFetches) {
  struct Case {
    const char* name;
    std::int64_t size;
    FakeDriveRequestMatch held;  // once the file was read whole
  };
  const Case cases[] = {
      {"one PUT", 300'000, {"PUT", "/docs/big.bin", ""}},
      {"multipart", kPartSize + 1000, {"POST", "/docs/big.bin", "uploadId"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto local = localFile(c.size);
    const std::string firstVersion = TemporaryFolder::read(local);
    auto gate = std::make_shared<FakeDriveHold>();
    auto held = FakeDriveFault::holdAt(gate);
    held.match = c.held;

    const auto put = putChanging(local, held, gate, [&] { grow(local); });
    ASSERT_EQ(put.exitCode, 0) << put.output << put.errors;
    const std::string size = std::to_string(c.size);
    EXPECT_TRUE(has(put.output, " big.bin (" + size + " bytes)")) << put.output;
    ASSERT_TRUE(drive.object("big.bin"));
    EXPECT_TRUE(drive.object("big.bin")->content == firstVersion) << "the Drive holds other bytes than those read";

    const auto fetched = folder.path() / "fetched.bin";
    const auto get = runHost(domain, {"get", "big.bin", fetched.string()});
    ASSERT_EQ(get.exitCode, 0) << get.output << get.errors;
    EXPECT_TRUE(has(get.output, "(" + size + " bytes)")) << get.output;
    EXPECT_TRUE(TemporaryFolder::read(fetched) == firstVersion) << "get fetched other bytes than the Drive's";
  }
}

}  // namespace
