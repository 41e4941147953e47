// The client against s3rver, a real S3 server, over the libcurl transport;
// what the client wrote is read back with the aws command-line client.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "support/ChildProcess.h"
#include "support/S3rverProcess.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using testsupport::TemporaryFolder;

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kPartSize = 5 << 20;  // the smallest part S3 accepts

// The standard fixes the output of mt19937 for a given seed, so a failing run can be repeated with
// the same bytes. The tests use different seeds, which keeps their contents from matching each
// other by chance.
std::string randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// One server process serves the whole suite, so objects outlive the test that wrote them. The
// tests stay independent by working under prefixes of their own, such as single/, pages/ and del-;
// a new test needs one too. The folder and the read counter are new for each test.
class S3rverPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::S3rverProcess::installed()) return;  // each test skips with the reason
    server_ = new testsupport::S3rverProcess();
  }
  // This runs even when no server was started. Deleting a null pointer does nothing, so it needs
  // no check.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A skip in SetUp also keeps the test body from running, which matters because endpoint()
  // dereferences server_ and that is null when s3rver is not installed.
  void SetUp() override {
    if (!server_)
      GTEST_SKIP() << "s3rver is not installed at " << testsupport::S3rverProcess::script()
                   << " (tools/setup.d/s3rver.sh)";
    if (!fs::exists("/usr/bin/aws")) GTEST_SKIP() << "awscli is not installed";
  }

  std::string endpoint() const { return server_->endpoint(); }

  // The bucket is a parameter because listing the buckets belongs to no single one; that test
  // passes an empty name.
  DriveS3Client client(const std::string& bucket = "docs") const {
    return DriveS3Client(DriveS3Config(*platform::URL::make(endpoint()), testsupport::S3rverProcess::credentials(),
                                       bucket, "auto"),
                         std::make_shared<URLSessionDriveTransport>(), std::make_shared<DriveChangesJSON>(),
                         kPartSize);
  }

  // Runs the aws command-line client against the server; gives its output. Its
  // settings are an empty file of the test's own, never the user's nor a system file.
  std::string aws(std::vector<std::string> arguments) const {
    const fs::path settings = folder_ / "aws-settings";
    // Opening the stream creates the empty file. It is done once per test, and later calls reuse
    // it.
    if (!fs::exists(settings)) std::ofstream(settings).flush();
    // Running through env sets these variables for the child alone and leaves the test process's
    // environment as it is. The metadata lookup is disabled so that the tool does not search the
    // network for credentials, and the empty pager keeps its output from going through an
    // interactive program.
    std::vector<std::string> argv{"/usr/bin/env",
                                  "AWS_ACCESS_KEY_ID=S3RVER",
                                  "AWS_SECRET_ACCESS_KEY=S3RVER",
                                  "AWS_DEFAULT_REGION=us-east-1",
                                  "AWS_CONFIG_FILE=" + settings.string(),
                                  "AWS_SHARED_CREDENTIALS_FILE=" + settings.string(),
                                  "AWS_EC2_METADATA_DISABLED=true",
                                  "AWS_PAGER=",
                                  "/usr/bin/aws",
                                  "--endpoint-url",
                                  endpoint()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = testsupport::runProgram(argv, "");
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a failure the caller still gets whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
  }

  // Each read goes to a new file, aws-0, aws-1 and so on. If a copy fails, an earlier read's file
  // therefore cannot be taken for its result.
  std::string awsRead(const std::string& key) const {
    const fs::path out = folder_ / ("aws-" + std::to_string(reads_++));
    aws({"s3", "cp", "--only-show-errors", "s3://docs/" + key, out.string()});
    return TemporaryFolder::read(out);
  }

  TemporaryFolder folder_;
  // Mutable because awsRead() is const but still has to number its files.
  mutable int reads_ = 0;
  static inline testsupport::S3rverProcess* server_ = nullptr;
};

TEST_F(S3rverPeer, ListsTheBuckets) {
  const auto names = client("").listBuckets({});
  // Looks for one name and does not compare the whole list, so further buckets on the server do no
  // harm.
  EXPECT_NE(std::find(names.begin(), names.end(), "docs"), names.end());
}

TEST_F(S3rverPeer, SinglePutIsReadBackByteForByte) {
  const std::string contents = randomBytes(100'000, 1);
  const auto file = folder_.write("single.bin", contents);
  const auto c = client();
  const std::string etag = c.put("single/a b.bin", file, "application/octet-stream", DriveWriteCondition::none(), {}, {});
  // 100000 bytes are below the part size, so this is a single PUT, whose etag is an MD5 in hex: 32
  // characters.
  EXPECT_EQ(etag.size(), 32u);
  // Read back with a separate program, so an encoding error that the client made the same way in
  // both directions would still show.
  EXPECT_EQ(awsRead("single/a b.bin"), contents);

  const auto head = c.head("single/a b.bin", {});
  EXPECT_EQ(head.etag, etag);
  EXPECT_EQ(head.size, 100'000);
  EXPECT_EQ(head.mimeType, "application/octet-stream");
  EXPECT_TRUE(head.modified);
}

TEST_F(S3rverPeer, MultipartPutIsReadBackByteForByte) {
  // 2 * 5242880 + 12345 = 10498105 bytes, which makes two full parts and a short third.
  const std::string contents = randomBytes(2 * kPartSize + 12345, 2);
  const auto file = folder_.write("multi.bin", contents);
  std::vector<std::int64_t> progress;
  const std::string etag = client().put("multi/big.bin", file, "application/octet-stream",
                                        DriveWriteCondition::none(),
                                        [&](std::int64_t done) { progress.push_back(done); }, {});
  EXPECT_FALSE(etag.empty());
  // One report per part, in order, each giving the total so far: 5242880, 10485760, 10498105. This
  // is stricter than looking at the last value alone.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{kPartSize, 2 * kPartSize, 2 * kPartSize + 12345}));
  EXPECT_EQ(awsRead("multi/big.bin"), contents);
}

TEST_F(S3rverPeer, GetFetchesWhatAwsWrote) {
  const std::string contents = randomBytes(70'000, 3);
  const auto source = folder_.write("from-aws.bin", contents);
  aws({"s3", "cp", "--only-show-errors", source.string(), "s3://docs/get/from aws.bin"});
  const auto destination = folder_.write("fetched.bin", "old");
  const auto object = client().get("get/from aws.bin", destination, {});
  EXPECT_EQ(TemporaryFolder::read(destination), contents);
  EXPECT_EQ(object.size, 70'000);

  // Written out by hand because only the kind matters here. ADD_FAILURE covers the case where
  // get() returns normally, which would otherwise pass unnoticed.
  try {
    client().get("get/missing", destination, {});
    ADD_FAILURE() << "no failure";
  } catch (const DriveS3Error& error) {
    EXPECT_EQ(error.kind(), DriveS3Error::Kind::notFound);
  }
  // The destination still holds the first download, so the failed get() did not write the server's
  // error answer over it.
  EXPECT_EQ(TemporaryFolder::read(destination), contents);
}

TEST_F(S3rverPeer, ListsInSmallPagesAndByFolder) {
  const auto c = client();
  const auto file = folder_.write("tiny", "x");
  // The last key has non-ASCII letters as UTF-8. Its first byte, 0xC3, is above every ASCII byte,
  // so it sorts last both on the server and in std::sort, which compares chars as unsigned.
  const std::vector<std::string> keys{"pages/a", "pages/b c", "pages/d/e", "pages/d/f", "pages/g", "pages/h/i",
                                      "pages/\xC3\xA9t\xC3\xA9"};
  for (const auto& key : keys) c.put(key, file, "text/plain", DriveWriteCondition::none(), {}, {});

  std::vector<std::string> listed;
  // An empty token asks for the first page; after that each page supplies the token for the next,
  // and the last one has none.
  std::optional<std::string> token;
  int pages = 0;
  do {
    auto page = c.list("pages/", std::nullopt, token, 3, {});
    for (const auto& object : page.objects) listed.push_back(object.path);
    token = page.nextToken;
    ++pages;
  } while (token && pages < 10);
  // The limit of 10 ends the loop if the server keeps handing out tokens. Seven keys in pages of
  // 3, 3 and 1 need only three rounds.
  auto sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  EXPECT_EQ(pages, 3);

  std::vector<std::string> all;
  for (const auto& object : c.listAll("pages/", {})) all.push_back(object.path);
  EXPECT_EQ(all, sorted);

  const auto top = c.list("pages/", "/", std::nullopt, 1000, {});
  EXPECT_EQ(top.folders, (std::vector<std::string>{"pages/d/", "pages/h/"}));
  // The four are a, "b c", g and the accented key; the other three keys are folded into the two
  // folders.
  EXPECT_EQ(top.objects.size(), 4u);
}

TEST_F(S3rverPeer, KeysWithPercentAndPlusAreListedAsTheyAreAndCanBeFetched) {
  // s3rver ignores encoding-type=url and sends keys raw, without an EncodingType.
  const auto c = client();
  // Each key would change or fail if it were decoded once too often: x%41.txt would become xA.txt,
  // a+b.txt could become "a b.txt", and "% d" is no valid escape at all.
  const std::vector<std::string> keys{"enc/100% done.txt", "enc/a+b.txt", "enc/p+q%2F/r s.txt", "enc/x%41.txt"};
  // Each object's content is its own key, so the fetch below can prove that the right object came
  // back and not just some object.
  for (const auto& key : keys) c.put(key, folder_.write("enc", key), "text/plain", DriveWriteCondition::none(), {}, {});

  std::vector<std::string> listed;
  for (const auto& object : c.listAll("enc/", {})) listed.push_back(object.path);
  auto sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  for (const auto& path : listed) {
    const auto destination = folder_.path() / "fetched";
    c.get(path, destination, {});
    EXPECT_EQ(TemporaryFolder::read(destination), path);
  }
  // The folder ends at the real slash. The %2F before it is three plain characters of the name and
  // must not act as a separator.
  EXPECT_EQ(c.list("enc/", "/", std::nullopt, 1000, {}).folders, std::vector<std::string>{"enc/p+q%2F/"});
}

TEST_F(S3rverPeer, CopiesWithReplacedMetadata) {
  const std::string contents = randomBytes(5000, 4);
  const auto c = client();
  const std::string source = c.put("copy/src.bin", folder_.write("src", contents), "application/octet-stream",
                                   DriveWriteCondition::none(), {}, {});
  const std::string etag = c.copyFrom("copy/src.bin", "copy/dst.bin", DriveWriteCondition::none(), source,
                                      DriveHeaders{{"x-amz-meta-owner", "ann"}}, {});
  EXPECT_EQ(etag, source);  // a single-part copy keeps the MD5 etag
  EXPECT_EQ(awsRead("copy/dst.bin"), contents);
  // The tool prints metadata names without the x-amz-meta- prefix, while the client keeps it, so
  // the same entry is looked up under two names.
  const std::string head = aws({"s3api", "head-object", "--bucket", "docs", "--key", "copy/dst.bin"});
  EXPECT_NE(head.find("\"owner\": \"ann\""), std::string::npos) << head;
  EXPECT_EQ(c.head("copy/dst.bin", {}).metadata.at("x-amz-meta-owner"), "ann");
}

TEST_F(S3rverPeer, DeletesOneAndMany) {
  const auto c = client();
  const auto file = folder_.write("tiny", "x");
  // One folder a key: s3rver deletes a batch's keys all at once and trips
  // over its own removal of a shared, emptied folder.
  std::vector<std::string> keys;
  for (int i = 0; i < 5; ++i) {
    keys.push_back("del-" + std::to_string(i) + "/k");
    c.put(keys.back(), file, "text/plain", DriveWriteCondition::none(), {}, {});
  }
  c.deleteItem(keys[0], std::nullopt, {});
  EXPECT_THROW(c.head(keys[0], {}), DriveS3Error);
  // The explicit vector selects the batch overload. It returns the keys that the store kept, so an
  // empty result means that all four were deleted.
  EXPECT_TRUE(c.deleteItem(std::vector<std::string>(keys.begin() + 1, keys.end()), {}).empty());
  EXPECT_TRUE(c.listAll("del-", {}).empty());
  // The tool prints nothing at all for a listing without objects, so empty output confirms the
  // deletion independently of the client's own listing.
  EXPECT_EQ(aws({"s3api", "list-objects-v2", "--bucket", "docs", "--prefix", "del-"}), "");
}

}  // namespace
