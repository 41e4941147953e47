// A local file that changes while the engine puts it. A change before its last
// byte was read fails the write, naming the file, and leaves the Drive and the
// rows as they were; a change after it leaves the version read on the Drive,
// and the row says that version's size, not the file's later one.
#include <fstream>
#include <functional>
#include <future>

#include "DriveSyncWriteFixture.h"

namespace VabeKit::writetest {
namespace {

using Change = DriveSync::Change;
using testsupport::FakeDriveHold;

std::string contentsOf(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

void grow(const std::filesystem::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << "grown"; }
void shrink(const std::filesystem::path& file) { std::filesystem::resize_file(file, kPartSize + 1); }

// The object store error an engine error was made from.
std::optional<DriveS3Error> storeCauseOf(const DriveSyncError& error) {
  try {
    if (error.cause()) std::rethrow_exception(error.cause());
  } catch (const DriveS3Error& cause) {
    return cause;
  } catch (...) {
  }
  return std::nullopt;
}

class ChangingFile : public WriteFixture {
 protected:
  void SetUp() override {
    WriteFixture::SetUp();
    drive.putObject("old.bin", "the Drive's version");
    prime();
  }

  // A write of `file` that creates the file `creating`, or, without one, modifies "old.bin".
  std::function<DriveItem()> writeOf(const std::optional<std::string>& creating, const std::filesystem::path& file) {
    if (creating)
      return [this, name = *creating, file] { return engine->create({.parentId = "", .name = name}, file, {}, {}); };
    const std::string id = idOf("old.bin");
    const std::string base = drive.object("old.bin")->etag;
    return [this, id, base, file] { return engine->modify(id, base, Change{.contents = file}, {}, {}).item; };
  }

  // Runs `write` while the endpoint holds the request `held` matches, makes the change there, and lets it go on.
  DriveItem whileHeld(FakeDriveFault held, const std::shared_ptr<FakeDriveHold>& gate,
                      const std::function<DriveItem()>& write, const std::function<void()>& change) {
    drive.addFault(std::move(held));
    auto running = std::async(std::launch::async, write);
    const bool arrived = gate->waitForArrivals(1, 60s);
    if (arrived) change();
    gate->release();
    EXPECT_TRUE(arrived) << "the write never reached the hold";
    return running.get();
  }
};

TEST_F(ChangingFile, AChangeAfterTheLastByteWasReadLeavesTheRowAtTheVersionThatWentUp) {
  struct Case {
    const char* name;
    std::optional<std::string> creating;
    std::size_t size;
    FakeDriveRequestMatch held;  // once the file was read whole
  };
  const Case cases[] = {
      {"create, one PUT", "one.bin", 1000, {"PUT", "/docs/one.bin", ""}},
      {"create, multipart", "parts.bin", 3 * kPartSize + 17, {"POST", "/docs/parts.bin", "uploadId"}},
      {"modify, one PUT", std::nullopt, 1000, {"PUT", "/docs/old.bin", ""}},
      {"modify, multipart", std::nullopt, 3 * kPartSize + 17, {"POST", "/docs/old.bin", "uploadId"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string contents = contentsOf(c.size);
    const auto file = localFile(contents);
    auto gate = std::make_shared<FakeDriveHold>();
    auto held = FakeDriveFault::holdAt(gate);
    held.match = c.held;

    const DriveItem item = whileHeld(held, gate, writeOf(c.creating, file), [&] { grow(file); });
    const auto stored = drive.object(item.path);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->content == contents) << "the Drive holds other bytes than the version read";
    EXPECT_EQ(item.size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(item.etag, stored->etag);
    EXPECT_EQ(row(item.path).size, static_cast<std::int64_t>(c.size));
  }
}

TEST_F(ChangingFile, AChangeBeforeTheLastByteWasReadFailsAndLeavesTheDriveAndTheRows) {
  struct Case {
    const char* name;
    std::optional<std::string> creating;
    std::function<void(const std::filesystem::path&)> change;
    const char* how;
  };
  const Case cases[] = {
      {"create, grows", "new.bin", grow, "it grew from "},
      {"create, shrinks", "new.bin", shrink, "it shrank from "},
      {"modify, grows", std::nullopt, grow, "it grew from "},
      {"modify, shrinks", std::nullopt, shrink, "it shrank from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DriveItem before = row("old.bin");
    const auto aborted = drive.abortedUploads().size();
    const auto file = localFile(contentsOf(3 * kPartSize + 17));
    auto gate = std::make_shared<FakeDriveHold>();
    // Held once the first part arrived whole: the rest of the file is still to be read.
    auto held = FakeDriveFault::holdAt(gate).on("PUT", "", "partNumber");

    const auto failure = failureOf([&] { whileHeld(held, gate, writeOf(c.creating, file), [&] { c.change(file); }); });
    ASSERT_TRUE(failure) << "the write went through";
    EXPECT_EQ(failure->kind(), DriveSyncError::Kind::failed);
    EXPECT_FALSE(failure->doneOnDrive());
    const auto cause = storeCauseOf(*failure);
    ASSERT_TRUE(cause) << failure->description();
    EXPECT_EQ(cause->kind(), DriveS3Error::Kind::fileChanged) << cause->description();
    EXPECT_EQ(cause->text(), file.string());
    EXPECT_TRUE(cause->message().value_or("").starts_with(c.how)) << cause->description();

    // The upload was aborted, never completed: the Drive and this Mac's rows are as they were.
    EXPECT_EQ(drive.abortedUploads().size(), aborted + 1);
    EXPECT_TRUE(drive.openUploads().empty());
    EXPECT_FALSE(drive.object("new.bin"));
    EXPECT_FALSE(state->itemWithPath("new.bin"));
    EXPECT_EQ(contentAt("old.bin"), "the Drive's version");
    EXPECT_EQ(row("old.bin"), before);
  }
}

}  // namespace
}  // namespace VabeKit::writetest
