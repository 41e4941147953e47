// The client over the libcurl transport against the fake Drive endpoint on
// 127.0.0.1: transfers, cancellation and timeouts on a real connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "support/FakeDriveEndpoint.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using namespace std::chrono_literals;
using testsupport::FakeDriveEndpoint;
using testsupport::FakeDriveFault;
using testsupport::FakeDriveRequestMatch;
using testsupport::TemporaryFolder;

namespace {

namespace fs = std::filesystem;
// Multipart tests size their files against this value: 3 * kPartSize + 5 is 196613 bytes, which
// takes four parts, the last holding 5 bytes. At 64 KiB a few hundred kilobytes are enough to
// exercise several parts.
constexpr std::int64_t kPartSize = 64 * 1024;

// The i / 977 term makes the parts differ. i * 131 alone repeats every 256 bytes, and a part is a
// multiple of 256, so all full parts would hold the same bytes and two swapped ones would still
// compare equal. With the term, byte 0 is 0, while byte 65536, the first of the second part, is
// 65536 / 977 = 67.
std::string patterned(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

// Turns a thrown DriveS3Error into a value, so a test can compare it with the expected error in
// one line. An empty result means that the call succeeded, which fails such a comparison. An
// exception of another type passes through and fails the test by itself.
template <class F>
std::optional<DriveS3Error> failureOf(F&& call) {
  try {
    call();
  } catch (const DriveS3Error& error) {
    return error;
  }
  return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own endpoint and
// its own folder. The tests that count directory entries depend on that folder holding only what
// they wrote.
struct ClientOverFake : ::testing::Test {
  FakeDriveEndpoint drive;
  TemporaryFolder folder;

  // Each call builds a separate session and transport, so a test can choose its own idle timeout.
  // The 10s default is far below the 120s stalls used here, which keeps a stalled request from
  // holding up the run for the full stall.
  DriveS3Client client(std::chrono::milliseconds idleTimeout = 10s) const {
    platform::URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = idleTimeout;
    auto transport =
        std::make_shared<URLSessionDriveTransport>(std::make_shared<platform::URLSession>(configuration));
    return DriveS3Client(DriveS3Config(*platform::URL::make(drive.endpoint()), drive.credentials(), drive.bucket(),
                                       "auto"),
                         transport, std::make_shared<DriveChangesJSON>(), kPartSize);
  }
  // Counts what the endpoint has recorded so far, not what one call sent. Clear the requests first
  // to measure a single step, as the multipart test does.
  std::size_t count(std::string method, std::string queryParameter = "") const {
    return drive.countRequests(FakeDriveRequestMatch{std::move(method), "", std::move(queryParameter)});
  }
};

TEST_F(ClientOverFake, CancellingADownloadMidTransferLeavesTheDestination) {
  drive.putObject("big.bin", patterned(4 << 20));
  drive.addFault(FakeDriveFault::stallMidBody(120s).on("GET", "/docs/big.bin"));
  const auto destination = folder.write("big.bin", "old");
  const auto c = client();

  // Declared before the thread because the lambda writes to it: locals are destroyed in reverse
  // order, so the jthread joins before this variable goes away, even on an early return.
  std::optional<DriveS3Error> failure;
  std::jthread download([&](std::stop_token stop) { failure = failureOf([&] { c.get("big.bin", destination, stop); }); });
  // Let the first half of the body arrive, then cancel the task.
  for (int i = 0; i < 500 && count("GET") == 0; ++i) std::this_thread::sleep_for(10ms);
  // The endpoint may count the GET before any body bytes reach the client. This pause makes the
  // cancellation land during the body rather than before it.
  std::this_thread::sleep_for(300ms);
  const auto cancelledAt = std::chrono::steady_clock::now();
  download.request_stop();
  // The join comes before the checks below because it makes the thread's write to failure visible
  // here, and because the time measured must include the whole unwinding of get().
  download.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s);  // long before the stall ends
  // If the stop went unnoticed, the idle timeout would end the call instead, and that is reported
  // as a transport failure. The error therefore shows which of the two ended the download.
  EXPECT_EQ(failure, DriveS3Error::cancelled());
  EXPECT_EQ(TemporaryFolder::read(destination), "old");
  // One entry means that only the old file is there: the half that had arrived left no partial
  // file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(ClientOverFake, CancellingAMultipartUploadAbortsIt) {
  auto gate = std::make_shared<testsupport::FakeDriveHold>();
  // Parts are held at the endpoint instead of being delayed by a fixed time, so the moment of
  // cancellation does not depend on how fast the machine is.
  drive.addFault(FakeDriveFault::holdAt(gate).on("PUT", "/docs/up.bin", "partNumber").repeat(0));
  const auto file = folder.write("up.bin", patterned(3 * kPartSize + 5));
  const auto c = client();

  std::optional<DriveS3Error> failure;
  std::jthread upload([&](std::stop_token stop) {
    failure = failureOf([&] { c.put("up.bin", file, "application/octet-stream", DriveWriteCondition::absent(), {}, stop); });
  });
  // Parts are sent only once the multipart upload exists, so a part waiting at the gate proves
  // that there is an upload to abort. Cancelling earlier could end the call before it had created
  // one.
  ASSERT_TRUE(gate->waitForArrivals(1));
  upload.request_stop();
  upload.join();
  // Released only after the join, so put() has to return while the endpoint is still holding its
  // part. Opening the gate earlier would let the part finish and hide a put() that waits for it.
  gate->release();
  EXPECT_EQ(failure, DriveS3Error::cancelled());
  EXPECT_TRUE(drive.openUploads().empty());  // the abort went out although the task was cancelled
  EXPECT_EQ(drive.abortedUploads().size(), 1u);
  // The parts become an object only when the upload is completed, so an aborted one must leave
  // nothing under the key.
  EXPECT_FALSE(drive.object("up.bin"));
}

TEST_F(ClientOverFake, AStalledServerHitsTheIdleTimeout) {
  drive.putObject("slow.txt", "x");
  drive.addFault(FakeDriveFault::stall(120s).on("HEAD"));
  // The 300ms limit is much shorter than the stall of 120s, so the timeout is what ends this
  // request.
  const auto failure = failureOf([&] { client(300ms).head("slow.txt", {}); });
  ASSERT_TRUE(failure);
  // Only the kind is compared, since the text comes from the networking layer. A timeout counts as
  // a transport failure and has no kind of its own here.
  EXPECT_EQ(failure->kind(), DriveS3Error::Kind::transport) << failure->description();
}

TEST_F(ClientOverFake, AMissingObjectLeavesTheDestinationUntouched) {
  const auto destination = folder.write("keep.txt", "local contents");
  // The answer to a missing key also has a body, the error document. It must reach neither the
  // existing file nor a new one beside it, which the next two checks cover.
  EXPECT_EQ(failureOf([&] { client().get("missing.txt", destination, {}); }), DriveS3Error::notFound());
  EXPECT_EQ(TemporaryFolder::read(destination), "local contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  // This only forms a path and creates no file, so the last check shows that a failed get() does
  // not leave an empty destination behind.
  const auto absent = folder / "absent.txt";
  EXPECT_EQ(failureOf([&] { client().get("missing.txt", absent, {}); }), DriveS3Error::notFound());
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(ClientOverFake, DownloadsReplaceTheDestination) {
  const std::string contents = patterned(300'000);
  testsupport::FakeObjectOptions options;
  options.contentType = "image/png";
  options.metadata = {{"x-amz-meta-owner", "ann"}};
  // The space in the key has to be percent-encoded in the request and signed in the same form, or
  // the endpoint would look for a different object.
  const std::string etag = drive.putObject("dir/a b.bin", contents, options);
  const auto destination = folder.write("fetched", "older and longer contents");
  const auto object = client().get("dir/a b.bin", destination, {});
  EXPECT_EQ(TemporaryFolder::read(destination), contents);
  EXPECT_EQ(object.etag, etag);
  EXPECT_EQ(object.size, 300'000);
  EXPECT_EQ(object.mimeType, "image/png");
  // Metadata names keep their full x-amz-meta- prefix, unlike in tools that strip it, so they can
  // be passed back as headers unchanged.
  EXPECT_EQ(object.metadata, (std::map<std::string, std::string>{{"x-amz-meta-owner", "ann"}}));
  EXPECT_TRUE(object.modified);
}

TEST_F(ClientOverFake, MultipartUploadOfManyParts) {
  // 5 * 65536 + 7 = 327687 bytes, so five full parts and a sixth of 7 bytes. The short tail checks
  // that the last part is cut to what remains.
  const std::string contents = patterned(5 * kPartSize + 7);
  const auto file = folder.write("big.bin", contents);
  const auto c = client();
  std::vector<std::int64_t> progress;
  const std::string etag = c.put("media/big.bin", file, "video/mp4", DriveWriteCondition::absent(),
                                 [&](std::int64_t done) { progress.push_back(done); }, {});
  // The etag of a multipart object ends in a dash and the number of its parts, here 6.
  EXPECT_TRUE(etag.ends_with("-6")) << etag;
  const auto stored = drive.object("media/big.bin");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content.size(), contents.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of about 320 KB on a
  // mismatch.
  EXPECT_TRUE(stored->content == contents) << "the stored bytes differ from the file's";
  EXPECT_EQ(stored->etag, etag);
  EXPECT_EQ(stored->contentType, "video/mp4");
  EXPECT_EQ(count("PUT", "partNumber"), 6u);
  // Progress is a running total, so the last report has to equal the file size, 327687.
  EXPECT_EQ(progress.back(), static_cast<std::int64_t>(contents.size()));
  EXPECT_TRUE(drive.openUploads().empty());

  // A write on the version just stored goes through; one on a stale version
  // is refused before any part goes up.
  const auto edited = folder.write("edited.bin", patterned(2 * kPartSize + 1));
  const std::string next = c.put("media/big.bin", edited, "video/mp4", DriveWriteCondition::etag(etag), {}, {});
  EXPECT_EQ(drive.object("media/big.bin")->etag, next);
  // Without this, the POST requests of the two uploads above would be included in the count below.
  drive.clearRequests();
  // The same etag that was accepted a moment ago is stale now, because the previous write gave the
  // object the etag held in next.
  EXPECT_EQ(failureOf([&] {
              c.put("media/big.bin", edited, "video/mp4", DriveWriteCondition::etag(etag), {}, {});
            }),
            DriveS3Error::preconditionFailed());
  // A multipart upload begins with a POST, so a count of zero shows that the client refused before
  // it had opened one.
  EXPECT_EQ(count("POST"), 0u);

  // The store's own refusal of a single PUT's condition.
  const auto small = folder.write("small.txt", "hello");
  // Five bytes fit in one part, so this goes up as a single PUT with the condition on it. The key
  // already exists, so absent() cannot hold.
  EXPECT_EQ(failureOf([&] { c.put("media/big.bin", small, "text/plain", DriveWriteCondition::absent(), {}, {}); }),
            DriveS3Error::preconditionFailed());
  const std::string created = c.put("media/new.txt", small, "text/plain", DriveWriteCondition::absent(), {}, {});
  ASSERT_TRUE(drive.object("media/new.txt"));
  EXPECT_EQ(drive.object("media/new.txt")->etag, created);
}

TEST_F(ClientOverFake, ListsInSmallPages) {
  // The cap forces paging even though the client may ask for more: ten generated keys and one
  // added by hand come back as pages of 3, 3, 3 and 2, the four requests counted below.
  drive.configure([](auto& settings) { settings.maxKeysCap = 3; });
  testsupport::FakeGenerateOptions spread;
  spread.prefix = "seed/";
  spread.foldersPerLevel = 2;
  spread.depth = 1;
  drive.generateObjects(10, spread);
  // A plus sign and a space are easily confused when a listing is decoded, since form encoding
  // writes a space as a plus. Both must come back as they were stored.
  drive.putObject("seed/plus+and space.txt", "x");
  const auto c = client();
  std::vector<std::string> listed;
  for (const auto& object : c.listAll("seed/", {})) listed.push_back(object.path);
  EXPECT_EQ(listed, drive.keys("seed/"));
  EXPECT_EQ(listed.size(), 11u);
  EXPECT_EQ(count("GET", "list-type"), 4u);

  // With a delimiter, keys below the next slash are folded into folders. Two folders and one
  // object make three entries, which still fit in one page under the cap of 3.
  const auto top = c.list("seed/", "/", std::nullopt, 1000, {});
  EXPECT_EQ(top.folders, (std::vector<std::string>{"seed/folder-00/", "seed/folder-01/"}));
  ASSERT_EQ(top.objects.size(), 1u);
  EXPECT_EQ(top.objects[0].path, "seed/plus+and space.txt");
  EXPECT_EQ(c.listBuckets({}), drive.bucketNames());
}

TEST_F(ClientOverFake, CopiesMovesAndDeletes) {
  const auto c = client();
  testsupport::FakeObjectOptions options;
  options.metadata = {{"x-amz-meta-keep", "1"}};
  const std::string etag = drive.putObject("a/src.txt", "source", options);

  // Without replacement headers the copy takes over the source's metadata. The source etag is a
  // condition on what is read, while absent() applies to the target.
  EXPECT_EQ(c.copyFrom("a/src.txt", "b/kept.txt", DriveWriteCondition::absent(), etag, std::nullopt, {}), etag);
  EXPECT_EQ(drive.object("b/kept.txt")->metadata.at("x-amz-meta-keep"), "1");
  // Passing headers replaces the metadata as a whole instead of merging it: x-amz-meta-keep is
  // gone from this copy.
  c.copyFrom("a/src.txt", "b/replaced.txt", DriveWriteCondition::none(), std::nullopt,
             DriveHeaders{{"x-amz-meta-quillmere-move", "T"}}, {});
  EXPECT_EQ(drive.object("b/replaced.txt")->metadata,
            (std::map<std::string, std::string>{{"x-amz-meta-quillmere-move", "T"}}));
  EXPECT_EQ(failureOf([&] {
              c.copyFrom("a/src.txt", "b/other.txt", DriveWriteCondition::none(), std::string("stale"), std::nullopt, {});
            }),
            DriveS3Error::preconditionFailed());
  EXPECT_EQ(failureOf([&] {
              c.copyFrom("a/src.txt", "b/kept.txt", DriveWriteCondition::absent(), std::nullopt, std::nullopt, {});
            }),
            DriveS3Error::preconditionFailed());

  EXPECT_TRUE(c.moveFrom("b/kept.txt", "c/moved.txt", {}));
  EXPECT_FALSE(drive.object("b/kept.txt"));
  EXPECT_EQ(drive.object("c/moved.txt")->content, "source");
  // A store that has no move operation may answer in either of two ways. Both give false and not
  // an exception, so a caller can tell "not supported here" from a move that failed.
  drive.configure([](auto& settings) { settings.moveMode = testsupport::FakeMoveMode::methodNotAllowed; });
  EXPECT_FALSE(c.moveFrom("c/moved.txt", "d/x.txt", {}));
  drive.configure([](auto& settings) { settings.moveMode = testsupport::FakeMoveMode::notImplemented; });
  EXPECT_FALSE(c.moveFrom("c/moved.txt", "d/x.txt", {}));

  EXPECT_EQ(failureOf([&] { c.deleteItem("c/moved.txt", std::string("stale"), {}); }),
            DriveS3Error::preconditionFailed());
  // The etag from the first putObject still matches, because the copy to b/kept.txt and the move
  // to c/moved.txt both kept it.
  c.deleteItem("c/moved.txt", etag, {});
  EXPECT_FALSE(drive.object("c/moved.txt"));
  c.deleteItem("b/replaced.txt", std::nullopt, {});
  EXPECT_FALSE(drive.object("b/replaced.txt"));

  // The answer follows the store's current behaviour: the same client says true here and false
  // once the setting is off, so the result must not be cached in the client.
  EXPECT_TRUE(c.checksConditionalDeletes({}));
  drive.configure([](auto& settings) { settings.conditionalDeletes = false; });
  EXPECT_FALSE(c.checksConditionalDeletes({}));

  EXPECT_TRUE(c.checksConditionalWrites({}));
  drive.configure([](auto& settings) { settings.conditionalWrites = false; });
  EXPECT_FALSE(c.checksConditionalWrites({}));
  EXPECT_TRUE(drive.keys("tmp/").empty()) << "the probe written anyway is deleted again";
}

TEST_F(ClientOverFake, BatchDeleteReportsWhatTheStoreKept) {
  testsupport::FakeGenerateOptions under;
  under.prefix = "many/";
  auto keys = drive.generateObjects(2100, under);
  // These characters have a meaning in XML, and the batch request lists its keys in an XML body.
  // Unescaped, they would break the body or name another key.
  keys.push_back("many/a&b's <x>.txt");
  drive.putObject(keys.back(), "x");
  // Index 1500 falls in the second batch, so the test also shows that a key refused midway does
  // not stop the third.
  drive.configure([&](auto& settings) { settings.batchDeleteErrors = {{keys[1500], "AccessDenied"}}; });
  EXPECT_EQ(client().deleteItem(keys, {}), std::vector<std::string>{keys[1500]});
  // S3 takes at most 1000 keys in one batch delete, so 2101 keys need requests of 1000, 1000 and
  // 101.
  EXPECT_EQ(count("POST", "delete"), 3u);
  EXPECT_EQ(drive.keys("many/"), std::vector<std::string>{keys[1500]});
}

TEST_F(ClientOverFake, ReadsTheChangeFeed) {
  const auto c = client();
  const auto file = folder.write("f.txt", "hello");
  const std::string etag = c.put("f.txt", file, "text/plain", DriveWriteCondition::absent(), {}, {});
  // The move has to appear in the feed as one entry that carries its old path, not as a put
  // followed by a delete. That is why three calls give exactly three changes.
  c.moveFrom("f.txt", "g.txt", {});
  c.deleteItem("g.txt", std::nullopt, {});

  const auto answer = c.changesSince(0, 1000, {});
  ASSERT_EQ(answer.kind, DriveFeedAnswer::Kind::page) << answer.description();
  ASSERT_EQ(answer.page.changes.size(), 3u);
  EXPECT_EQ(answer.page.changes[0].kind, DriveChange::Kind::put());
  EXPECT_EQ(answer.page.changes[0].etag, etag);
  EXPECT_EQ(answer.page.changes[1].kind, DriveChange::Kind::move());
  EXPECT_EQ(answer.page.changes[1].fromPath, "f.txt");
  EXPECT_EQ(answer.page.changes[2].kind, DriveChange::Kind::deleteItem());
  // next is the sequence number of the last change delivered, the value to pass to the following
  // changesSince().
  EXPECT_EQ(answer.page.next, answer.page.changes[2].seq);
  EXPECT_EQ(answer.page.head, drive.feedHead());

  // A limit of 1 cuts the same three changes short, so hasMore has to say that the page is not the
  // end.
  const auto one = c.changesSince(0, 1, {});
  EXPECT_EQ(one.page.changes.size(), 1u);
  EXPECT_TRUE(one.page.hasMore);

  // Servers without a feed answer in different ways, one of them with an ordinary object listing
  // that looks like success. Each must give the unavailable answer and not throw or pass for an
  // empty page.
  for (auto mode : {testsupport::FakeFeedMode::notFoundHtml, testsupport::FakeFeedMode::plainListing,
                    testsupport::FakeFeedMode::notImplemented}) {
    drive.configure([&](auto& settings) { settings.feedMode = mode; });
    EXPECT_EQ(c.changesSince(0, 1, {}), DriveFeedAnswer::unavailable());
  }
}

}  // namespace
