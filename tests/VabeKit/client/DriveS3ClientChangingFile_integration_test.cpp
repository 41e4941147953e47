// A local file that changes while the client puts it, over the libcurl
// transport against the fake Drive endpoint: the upload is given up before the
// store keeps any of it, and the failure names the file and how it changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "platform/posix/FileDescriptor.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace std::chrono_literals;
using testsupport::FakeDriveEndpoint;
using testsupport::FakeDriveFault;
using testsupport::FakeDriveHold;
using testsupport::FakeDriveRequestMatch;
using testsupport::TemporaryFolder;

namespace {

namespace fs = std::filesystem;

// A single PUT's body is far larger than what the kernel's socket buffers and
// curl's own hold between the two ends, so that the client is still reading
// the file when the endpoint stops taking the body.
constexpr std::size_t kSingleSize = 40 << 20;
constexpr std::int64_t kSinglePartSize = 64 << 20;
constexpr std::size_t kHeldAfter = 64 << 10;
// A multipart upload of four parts, held once the first one arrived whole.
constexpr std::int64_t kSmallPartSize = 1 << 20;
constexpr std::size_t kMultipartSize = 3 * kSmallPartSize + 5;

std::string patterned(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

void appendTo(const fs::path& file, std::size_t count) {
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(count, 'g');
}

void overwriteStart(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "edited", 6, 0), 6);
  ::close(fd);
}

// The way editors save: a new file renamed over the old one's name.
void replace(const fs::path& file) {
  const auto next = file.parent_path() / (file.filename().string() + ".new");
  std::ofstream(next, std::ios::binary) << "a new version";
  fs::rename(next, file);
}

struct Change {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* how;  // how the failure tells it, from its start
};

const Change kChanges[] = {
    {"grows", [](const fs::path& file) { appendTo(file, 5 << 20); }, "it grew from "},
    {"shrinks", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, "it shrank from "},
    {"is written to", overwriteStart, "it was written to"},
    {"is replaced", replace, "another file took its place"},
};

// The libcurl transport, with the file changed just before the first request of
// `method` goes out: after the client looked at the file (and, for a single PUT,
// hashed it), before anything opens it to send it.
class ChangingBeforeSending final : public DriveHTTPTransport {
 public:
  ChangingBeforeSending(std::string method, std::function<void()> change)
      : method_(std::move(method)), change_(std::move(change)) {}

  DriveHTTPResponse send(const platform::URLRequest& request, const DriveHTTPBody& body,
                         std::stop_token token) override {
    if (change_ && request.httpMethod == method_) std::exchange(change_, nullptr)();
    return real_.send(request, body, token);
  }
  DriveHTTPResponse download(const platform::URLRequest& request, const fs::path& destination,
                             std::stop_token token) override {
    return real_.download(request, destination, token);
  }

 private:
  URLSessionDriveTransport real_{std::make_shared<platform::URLSession>()};
  std::string method_;
  std::function<void()> change_;
};

// Tells whether anything read the file at `file`, as it is when the watch begins,
// from then on: an upload that reads a version it never looked at is on its way to
// sending it, or to staging it as a part.
class ReadWatch {
 public:
  explicit ReadWatch(const fs::path& file) : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (inotify_.get() < 0 || ::inotify_add_watch(inotify_.get(), file.c_str(), IN_ACCESS) < 0)
      throw std::system_error(errno, std::generic_category(), "cannot watch " + file.string());
  }

  bool sawARead() const {
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), events, sizeof events);
      if (n < 0 && errno == EAGAIN) return false;  // none left
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot read the watch");
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->mask & IN_ACCESS) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  platform::FileDescriptor inotify_;
};

struct ChangingFile : ::testing::Test {
  FakeDriveEndpoint drive;
  TemporaryFolder folder;

  DriveS3Client client(std::int64_t partSize, std::shared_ptr<DriveHTTPTransport> transport = nullptr) const {
    if (!transport) transport = std::make_shared<URLSessionDriveTransport>(std::make_shared<platform::URLSession>());
    return DriveS3Client(DriveS3Config(*platform::URL::make(drive.endpoint()), drive.credentials(), drive.bucket(),
                                       "auto"),
                         transport, std::make_shared<DriveChangesJSON>(), partSize);
  }

  // A file whose last change lies well in the past, so that a write now shows in its times.
  fs::path fileOf(std::size_t size) {
    const auto file = folder.write("up.bin", patterned(size));
    fs::last_write_time(file, fs::last_write_time(file) - 1h);
    return file;
  }

  // Puts `file` while the endpoint holds the upload at `held`; makes the change
  // there, then lets the upload go on. Gives the failure, or the new etag.
  std::variant<DriveS3Error, std::string> putChanging(const fs::path& file, std::int64_t partSize,
                                                      const FakeDriveFault& held,
                                                      const std::shared_ptr<FakeDriveHold>& gate,
                                                      const std::function<void(const fs::path&)>& change) {
    using Outcome = std::variant<DriveS3Error, std::string>;
    drive.addFault(held);
    const auto c = client(partSize);
    auto put = std::async(std::launch::async, [&]() -> Outcome {
      try {
        return c.put("up.bin", file, "application/octet-stream", DriveWriteCondition::absent(), {}, {});
      } catch (const DriveS3Error& error) {
        return error;
      }
    });
    const bool arrived = gate->waitForArrivals(1, 60s);
    if (arrived) change(file);
    gate->release();
    EXPECT_TRUE(arrived) << "the upload never reached the hold";
    return put.get();
  }
};

TEST_F(ChangingFile, ASinglePutWhoseFileChangesMidBodyIsCutShortAndNamesTheFile) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    drive.clearRequests();
    const auto file = fileOf(kSingleSize);
    auto gate = std::make_shared<FakeDriveHold>();
    const auto outcome = putChanging(file, kSinglePartSize, FakeDriveFault::holdMidBody(gate, kHeldAfter).on("PUT"),
                                     gate, c.make);

    ASSERT_TRUE(std::holds_alternative<DriveS3Error>(outcome)) << "the upload went through";
    const auto& failure = std::get<DriveS3Error>(outcome);
    EXPECT_EQ(failure.kind(), DriveS3Error::Kind::fileChanged) << failure.description();
    EXPECT_EQ(failure.text(), file.string());
    EXPECT_TRUE(failure.message().value_or("").starts_with(c.how)) << failure.description();
    // The body ended short of its length: nothing of it was kept. The endpoint
    // logs the request once it gave up reading, which may come after the client's end.
    const FakeDriveRequestMatch put{"PUT"};
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         drive.countRequests(put) == 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    const auto puts = drive.requests(put);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_LT(puts[0].bodySize, kSingleSize);
    EXPECT_FALSE(drive.object("up.bin"));
  }
}

TEST_F(ChangingFile, AMultipartUploadWhoseFileChangesBetweenPartsIsAbortedAndNamesTheFile) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const auto aborted = drive.abortedUploads().size();
    const auto file = fileOf(kMultipartSize);
    auto gate = std::make_shared<FakeDriveHold>();
    const auto outcome =
        putChanging(file, kSmallPartSize, FakeDriveFault::holdAt(gate).on("PUT", "", "partNumber"), gate, c.make);

    ASSERT_TRUE(std::holds_alternative<DriveS3Error>(outcome)) << "the upload went through";
    const auto& failure = std::get<DriveS3Error>(outcome);
    EXPECT_EQ(failure.kind(), DriveS3Error::Kind::fileChanged) << failure.description();
    EXPECT_EQ(failure.text(), file.string());
    EXPECT_TRUE(failure.message().value_or("").starts_with(c.how)) << failure.description();
    EXPECT_FALSE(drive.object("up.bin"));
    EXPECT_TRUE(drive.openUploads().empty());
    EXPECT_EQ(drive.abortedUploads().size(), aborted + 1);
  }
}

// A file that changes after the client looked at it, before the upload opens it to
// send it: what is opened is not the version looked at (nor, for a single PUT, the
// one hashed), so the upload ends there, before a byte of it is read, and the Drive
// holds nothing of it.
TEST_F(ChangingFile, AFileThatChangedBeforeItIsOpenedIsRefusedUnread) {
  struct Upload {
    const char* name;
    std::size_t size;
    std::int64_t partSize;
    const char* changedBefore;  // the first request after the look (and the hash)
    std::size_t aborts;         // of the multipart upload begun before the file is opened
  };
  const Upload uploads[] = {{"single PUT", 300'000, kSinglePartSize, "PUT", 0},
                            {"multipart", kMultipartSize, kSmallPartSize, "POST", 1}};
  for (const auto& u : uploads) {
    for (const auto& c : kChanges) {
      SCOPED_TRACE(std::string(u.name) + ": the file " + c.name);
      drive.clearRequests();
      drive.removeObject("up.bin");
      const auto aborted = drive.abortedUploads().size();
      const auto file = fileOf(u.size);
      std::optional<ReadWatch> changed;
      const auto transport = std::make_shared<ChangingBeforeSending>(u.changedBefore, [&] {
        c.make(file);
        changed.emplace(file);
      });
      std::optional<DriveS3Error> failure;
      try {
        client(u.partSize, transport)
            .put("up.bin", file, "application/octet-stream", DriveWriteCondition::absent(), {}, {});
      } catch (const DriveS3Error& error) {
        failure = error;
      }

      ASSERT_TRUE(changed) << "the file was never changed";
      ASSERT_TRUE(failure) << "the upload went through";
      EXPECT_EQ(failure->kind(), DriveS3Error::Kind::fileChanged) << failure->description();
      EXPECT_EQ(failure->text(), file.string());
      EXPECT_TRUE(failure->message().value_or("").starts_with(c.how)) << failure->description();
      EXPECT_FALSE(changed->sawARead()) << "the version the upload never looked at was read";
      EXPECT_EQ(drive.countRequests(FakeDriveRequestMatch{"PUT"}), 0u) << "a body went out";
      EXPECT_FALSE(drive.object("up.bin"));
      EXPECT_TRUE(drive.openUploads().empty());
      EXPECT_EQ(drive.abortedUploads().size(), aborted + u.aborts);
    }
  }
}

// Once its last byte is read, the file may change: what went up is the file as it was.
TEST_F(ChangingFile, AChangeAfterTheLastByteWasReadLeavesTheVersionReadOnTheStore) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t partSize;
  };
  const Case cases[] = {{"single PUT", 300'000, kSinglePartSize}, {"multipart", kMultipartSize, kSmallPartSize}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.removeObject("up.bin");
    const auto file = fileOf(c.size);
    auto gate = std::make_shared<FakeDriveHold>();
    // The single PUT is held once its whole body arrived; the multipart upload at its completion.
    const auto held = c.partSize == kSinglePartSize ? FakeDriveFault::holdAt(gate).on("PUT")
                                                    : FakeDriveFault::holdAt(gate).on("POST", "", "uploadId");
    const auto outcome = putChanging(file, c.partSize, held, gate, [](const fs::path& f) { appendTo(f, 1000); });

    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<DriveS3Error>(outcome).description();
    const auto stored = drive.object("up.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->etag, std::get<std::string>(outcome));
    EXPECT_TRUE(stored->content == patterned(c.size)) << "the store holds other bytes than the file's first version";
  }
}

}  // namespace
