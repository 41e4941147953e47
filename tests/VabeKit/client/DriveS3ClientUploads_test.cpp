// Uploads over the scripted transport: the single PUT, the multipart upload
// with its pre-check, parts, completion and abort, and the part files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "platform/tasks/Task.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedClient.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedClient;
using testsupport::SentRequest;
using testsupport::TemporaryFolder;

namespace {

namespace fs = std::filesystem;
// Part size given to every client here. A file of up to 10 bytes goes up in one PUT, so the 11
// bytes of "0123456789X" are the shortest source that is split, into 10 + 1.
constexpr std::int64_t kPart = 10;

// The value x-amz-content-sha256 must hold for a body of these bytes.
std::string hexOf(const std::string& bytes) { return lowercaseHex(DriveSHA256::hash(bytes)); }

// A store for multipart uploads: answers each request by what it is, and
// lets a test replace the answer for one kind of request.
struct MultipartStore {
  // Held without quotes; the HEAD answer adds them, as an ETag header carries them.
  std::optional<std::string> existingEtag;  // absent: HEAD finds nothing
  // Asked first for every request. Returning nullopt falls through to the usual answers, and an
  // empty function is skipped, so a table row can give {} to mean no override.
  std::function<std::optional<ScriptedAnswer>(const SentRequest&)> override;
  // Mode and folder mode of each part file when its PUT was sent.
  std::vector<std::pair<fs::perms, fs::perms>> partModes;

  // The order of the tests matters: creation is told by its exact query, so the later plain POST
  // test can only mean completion, and a PUT without a part number falls to the last line.
  ScriptedAnswer operator()(const SentRequest& r) {
    if (override) {
      if (auto answer = override(r)) return *answer;
    }
    if (r.method == "HEAD") {
      return existingEtag ? ScriptedAnswer::reply(200, "", {{"ETag", "\"" + *existingEtag + "\""}})
                          : ScriptedAnswer::reply(404);
    }
    if (r.method == "POST" && r.query == "uploads=") {
      return ScriptedAnswer::xml(200, "<InitiateMultipartUploadResult><Bucket>docs</Bucket><Key>k</Key>"
                                      "<UploadId>up/1</UploadId></InitiateMultipartUploadResult>");
    }
    if (r.method == "PUT" && r.query.rfind("partNumber=", 0) == 0) {
      // Read while the request is being answered, because the client removes the part file and its
      // folder afterwards and a later look would find neither.
      partModes.emplace_back(fs::status(r.file).permissions(), fs::status(r.file.parent_path()).permissions());
      // "partNumber=" is 11 characters long. In "partNumber=2&uploadId=up%2F1" the '&' stands at
      // 12, so one character is taken and the answer is "etag-2".
      return ScriptedAnswer::withEtag("etag-" + r.query.substr(11, r.query.find('&') - 11));
    }
    if (r.method == "POST") {
      return ScriptedAnswer::xml(200, "<CompleteMultipartUploadResult><ETag>\"final-2\"</ETag>"
                                      "</CompleteMultipartUploadResult>");
    }
    if (r.method == "DELETE") return ScriptedAnswer::reply(204);
    return ScriptedAnswer::withEtag("single");
  }
};

// Shared by all tests below: a client with a part size of 10, a store that answers it, and the
// progress it reported. A test that assigns a new ScriptedClient has to install its answers again,
// since SetUp gave them only to the first transport.
struct UploadFixture : ::testing::Test {
  TemporaryFolder folder;
  ScriptedClient scripted{"https://h.example/s3", "docs", kPart};
  MultipartStore store;
  std::vector<std::int64_t> progress;

  void SetUp() override {
    // The lambda reaches the store through this at each request, so an override set later in a
    // test still takes effect.
    scripted.transport->answerWith([this](const SentRequest& r) { return store(r); });
  }
  // Writes the contents to upload.bin and uploads that file under the key dir/k.bin. Progress is
  // appended and never cleared here, so a test that compares it after several uploads clears it in
  // between.
  std::string put(const std::string& contents, const DriveWriteCondition& condition = DriveWriteCondition::none(),
                  std::stop_token stop = {}) {
    const auto file = folder.write("upload.bin", contents);
    return scripted.client.put("dir/k.bin", file, "application/octet-stream", condition,
                               [this](std::int64_t done) { progress.push_back(done); }, stop);
  }
  // One "METHOD query" string per request, in the order sent. A request without a query keeps the
  // space, as in "HEAD ".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : scripted.transport->requests()) out.push_back(r.method + " " + r.query);
    return out;
  }
  // Returns the error so that a test can compare it as a value. Any other exception type passes
  // through and fails the test by itself.
  DriveS3Error failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const DriveS3Error& error) {
      return error;
    }
    // A call that does not throw is recorded as a failure here; the placeholder below only lets
    // the caller's comparison run on.
    ADD_FAILURE() << "no DriveS3Error";
    return DriveS3Error::transport("none");
  }
  // Every part file that went out is gone, and so is its folder.
  void expectNoPartFilesLeft() {
    for (const auto& r : scripted.transport->requests()) {
      // The query tells a part from a single PUT, whose file is the caller's own and must stay.
      if (r.body != SentRequest::Body::file || r.query.empty()) continue;
      EXPECT_EQ(r.file.filename().string().rfind("drive-part-", 0), 0u) << r.file;
      EXPECT_FALSE(fs::exists(r.file)) << r.file;
      EXPECT_FALSE(fs::exists(r.file.parent_path())) << r.file.parent_path();
    }
  }
};

// Each kind of write condition becomes one header, or none, on the one PUT that carries the whole
// file.
TEST_F(UploadFixture, SinglePutSendsTheFileWithItsHashAndCondition) {
  struct Case {
    DriveWriteCondition condition;
    std::map<std::string, std::string> expected;
  };
  // Etags are given bare and sent in quotes. An empty etag is still a condition and goes out as
  // two quotes, unlike none(), which sends no header.
  const Case cases[] = {
      {DriveWriteCondition::none(), {}},
      {DriveWriteCondition::absent(), {{"if-none-match", "*"}}},
      {DriveWriteCondition::etag("e1"), {{"if-match", "\"e1\""}}},
      {DriveWriteCondition::etag(""), {{"if-match", "\"\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected));
    scripted.transport = std::make_shared<testsupport::ScriptedTransport>();
    scripted = ScriptedClient("https://h.example/s3", "docs", kPart);
    // The new client has no handler installed, so this single answer has to serve the whole
    // upload; a second request would have nothing queued for it.
    scripted.transport->enqueue(ScriptedAnswer::withEtag("e2"));
    // The fixture lives through the whole loop; without this the second case would see {10, 10}.
    progress.clear();
    EXPECT_EQ(put("0123456789", c.condition), "e2");  // exactly the part size: one PUT
    const auto sent = scripted.transport->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, "/s3/docs/dir/k.bin");
    EXPECT_FALSE(sent[0].hasQuery);
    EXPECT_EQ(sent[0].bytes, "0123456789");
    EXPECT_EQ(sent[0].header("x-amz-content-sha256"), hexOf("0123456789"));
    EXPECT_EQ(sent[0].header("content-type"), "application/octet-stream");
    // Both names are looked up in every case, so a condition that also sent the other kind's
    // header would be caught.
    for (const std::string name : {"if-match", "if-none-match"}) {
      auto expected = c.expected.find(name);
      EXPECT_EQ(sent[0].header(name),
                expected == c.expected.end() ? std::nullopt : std::optional<std::string>(expected->second));
    }
    EXPECT_EQ(progress, std::vector<std::int64_t>{10});
  }
}

// Queued answers are used ahead of the handler from SetUp, which would have answered these PUTs
// with the etag "single".
TEST_F(UploadFixture, SinglePutEtagEdges) {
  scripted.transport->enqueue(ScriptedAnswer::withEtag(""));  // the header holds two quotes: an empty etag
  EXPECT_EQ(put(""), "");
  // An empty file is still hashed: the header holds the SHA-256 of no bytes rather than being left
  // out.
  EXPECT_EQ(scripted.transport->requests().at(0).header("x-amz-content-sha256"), std::string(DriveSHA256::emptyHex));

  progress.clear();
  // A missing ETag header is an error, whereas the empty etag above is a valid result.
  scripted.transport->enqueue(ScriptedAnswer::reply(200));
  EXPECT_EQ(failure([&] { put("abc"); }), DriveS3Error::malformed("no ETag"));
  EXPECT_EQ(progress, std::vector<std::int64_t>{3});  // reported before the etag was read

  progress.clear();
  // A refused PUT reports no progress at all, while the accepted one above had already reported
  // its 3 bytes.
  scripted.transport->enqueue(ScriptedAnswer::xml(412, "<Error><Code>PreconditionFailed</Code></Error>"));
  EXPECT_EQ(failure([&] { put("abc", DriveWriteCondition::absent()); }), DriveS3Error::preconditionFailed());
  EXPECT_TRUE(progress.empty());

  // A source that cannot be read is a local error, not a DriveS3Error, so failure() would not
  // catch it.
  EXPECT_THROW(scripted.client.put("k", folder / "missing", "text/plain", DriveWriteCondition::none(), {}, {}),
               std::filesystem::filesystem_error);
}

TEST_F(UploadFixture, MultipartUploadSendsPartsInOrderAndCompletes) {
  const std::string contents = "0123456789abcdefghijklmnopqrstu";  // 31 bytes: 10 + 10 + 10 + 1
  EXPECT_EQ(put(contents), "final-2");
  // The store's upload id is "up/1"; its slash has to be sent as %2F in the query. The same id
  // goes with each part and with the completion.
  EXPECT_EQ(lines(), (std::vector<std::string>{"POST uploads=", "PUT partNumber=1&uploadId=up%2F1",
                                               "PUT partNumber=2&uploadId=up%2F1", "PUT partNumber=3&uploadId=up%2F1",
                                               "PUT partNumber=4&uploadId=up%2F1", "POST uploadId=up%2F1"}));
  const auto sent = scripted.transport->requests();
  EXPECT_EQ(sent[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(sent[0].header("x-amz-content-sha256"), std::string(DriveSHA256::emptyHex));
  for (int part = 0; part < 4; ++part) {
    // substr stops at the end of the string: part index 3 starts at byte 30, where only "u" is
    // left of the 31 bytes.
    const std::string bytes = contents.substr(part * kPart, kPart);
    EXPECT_EQ(sent[part + 1].bytes, bytes);
    EXPECT_EQ(sent[part + 1].header("x-amz-content-sha256"), hexOf(bytes));
    // The content type belongs to the object and was given at creation, so the parts carry none.
    EXPECT_FALSE(sent[part + 1].header("content-type"));
  }
  const std::string document =
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"etag-1\"</ETag></Part>"
      "<Part><PartNumber>2</PartNumber><ETag>\"etag-2\"</ETag></Part>"
      "<Part><PartNumber>3</PartNumber><ETag>\"etag-3\"</ETag></Part>"
      "<Part><PartNumber>4</PartNumber><ETag>\"etag-4\"</ETag></Part></CompleteMultipartUpload>";
  // The etags from the part answers come back in rising part order, each in quotes again.
  EXPECT_EQ(sent[5].bytes, document);
  EXPECT_EQ(sent[5].header("x-amz-content-sha256"), hexOf(document));
  EXPECT_EQ(sent[5].header("content-type"), "application/xml");
  // With no condition nothing carries one, and no HEAD comes first.
  for (const auto& r : sent) {
    EXPECT_FALSE(r.header("if-match"));
    EXPECT_FALSE(r.header("if-none-match"));
  }
  // Progress is the running total after each part, not the size of the part: the last one adds a
  // single byte to 30.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{10, 20, 30, 31}));
  // Part files are private to this user while they exist, and gone afterwards.
  ASSERT_EQ(store.partModes.size(), 4u);
  // The modes were taken as each PUT was answered: 0600 for the file and 0700 for the folder that
  // holds it.
  for (const auto& [file, folderMode] : store.partModes) {
    EXPECT_EQ(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(folderMode, fs::perms::owner_all);
  }
  expectNoPartFilesLeft();
}

TEST_F(UploadFixture, PartsAreStagedInTheTemporaryFolderTheEnvironmentNames) {
  const fs::path named = folder.path() / "named";
  const fs::path next = folder.path() / "next";
  fs::create_directories(named);
  fs::create_directories(next);
  const struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
    // The folder expected to hold the client's own folder, which in turn holds the part file.
    fs::path staged;
  } cases[] = {
      {"TMPDIR", {{"TMPDIR", named.string()}}, named},
      // Set but empty counts as unset, as for mktemp(1): the next setting names it.
      {"TMPDIR empty, TMP set", {{"TMPDIR", ""}, {"TMP", next.string()}}, next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnvironment environment;
    // All four are cleared first, or a value from the machine that runs the tests could decide the
    // folder.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) environment.set(name, std::nullopt);
    for (const auto& [name, value] : c.environment) environment.set(name, value);
    // The transport is kept across the cases and its list of requests grows, so only those from
    // this index on belong to this case.
    const std::size_t before = scripted.transport->requests().size();
    EXPECT_EQ(put("0123456789abcdefghij!"), "final-2");
    const auto sent = scripted.transport->requests();
    std::size_t parts = 0;
    for (std::size_t i = before; i < sent.size(); ++i) {
      const SentRequest& r = sent[i];
      if (r.body != SentRequest::Body::file || r.query.empty()) continue;
      ++parts;
      // Two steps up: from the part file to the upload's own folder, then to the temporary folder
      // the environment named.
      EXPECT_EQ(r.file.parent_path().parent_path(), c.staged) << r.file;
    }
    // 21 bytes make 10 + 10 + 1. The count also makes sure the check in the loop above really ran.
    EXPECT_EQ(parts, 3u);
    // Looks at the folder itself, so a leftover that no request ever named would show too.
    EXPECT_TRUE(fs::is_empty(c.staged)) << "left in " << c.staged;
  }
  expectNoPartFilesLeft();
}

TEST_F(UploadFixture, CompletionDocumentEscapesEtags) {
  store.override = [](const SentRequest& r) -> std::optional<ScriptedAnswer> {
    // Index 11 is the digit after "partNumber=". Part 1 has an etag in quotes, which are taken off
    // and put back around the escaped text, with the apostrophe left alone. Part 2 has no outer
    // quotes, so the quotes inside it are part of the etag and become &quot;.
    if (r.method == "PUT") return ScriptedAnswer::reply(200, "", {{"etag", r.query[11] == '1' ? "\"a&b's\"" : "<\"q\">"}});
    return std::nullopt;
  };
  put("0123456789X");
  // The completion is the last request, as an upload that succeeds is followed by no DELETE.
  EXPECT_EQ(scripted.transport->requests().back().bytes,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a&amp;b's\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"&lt;&quot;q&quot;&gt;\"</ETag></Part></CompleteMultipartUpload>");
}

// A conditional upload in parts asks with a HEAD first, so a condition that already fails costs no
// upload. The single PUT needs no such request, since it carries the condition itself.
TEST_F(UploadFixture, PreCheckDecidesBeforeAnyPartGoesUp) {
  struct Case {
    std::string name;
    DriveWriteCondition condition;
    std::function<ScriptedAnswer()> head;
    std::optional<DriveS3Error> error;  // absent: the upload goes on
  };
  const auto found = [] { return ScriptedAnswer::reply(200, "", {{"etag", "\"e1\""}}); };
  const auto missing = [] { return ScriptedAnswer::reply(404); };
  // The transport throws instead of answering; the client is expected to turn that into a
  // transport error with the same text.
  const auto unreachable = [] { return ScriptedAnswer::failing(std::runtime_error("network down")); };
  const Case cases[] = {
      {"absent over an object", DriveWriteCondition::absent(), found, DriveS3Error::preconditionFailed()},
      {"absent, nothing there", DriveWriteCondition::absent(), missing, std::nullopt},
      {"same etag", DriveWriteCondition::etag("e1"), found, std::nullopt},
      {"other etag", DriveWriteCondition::etag("e0"), found, DriveS3Error::preconditionFailed()},
      {"etag, nothing there", DriveWriteCondition::etag("e1"), missing, DriveS3Error::preconditionFailed()},
      // A HEAD that got no answer says nothing about the object: its own error
      // is reported, never a changed file.
      {"etag, HEAD failed", DriveWriteCondition::etag("e1"), unreachable, DriveS3Error::transport("network down")},
      {"absent, HEAD failed", DriveWriteCondition::absent(), unreachable, DriveS3Error::transport("network down")},
      {"absent, HEAD refused", DriveWriteCondition::absent(),
       [] { return ScriptedAnswer::reply(403); }, DriveS3Error::accessDenied("access denied")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted = ScriptedClient("https://h.example/s3", "docs", kPart);
    // Only the HEAD answer varies between cases; creation, parts and completion go to the usual
    // store.
    scripted.transport->answerWith([&](const SentRequest& r) { return r.method == "HEAD" ? c.head() : store(r); });
    if (c.error) {
      EXPECT_EQ(failure([&] { put("0123456789X", c.condition); }), *c.error);
      // The HEAD stands alone: nothing was created, so there is nothing to abort either.
      EXPECT_EQ(lines(), std::vector<std::string>{"HEAD "});
    } else {
      EXPECT_EQ(put("0123456789X", c.condition), "final-2");
      const auto sent = scripted.transport->requests();
      // HEAD, creation, two parts for 11 bytes, and completion.
      ASSERT_EQ(sent.size(), 5u);
      EXPECT_EQ(sent[0].method, "HEAD");
      // The completion repeats the condition, because the object may change between the HEAD and
      // this request. Of the etag cases only "e1" gets this far, hence the fixed value.
      EXPECT_EQ(sent[4].header("if-match"), c.condition.kind() == DriveWriteCondition::Kind::etag
                                                 ? std::optional<std::string>("\"e1\"")
                                                 : std::nullopt);
      EXPECT_EQ(sent[4].header("if-none-match"), c.condition.kind() == DriveWriteCondition::Kind::absent
                                                      ? std::optional<std::string>("*")
                                                      : std::nullopt);
      // Indexes 1 to 3 are the creation and the two parts, none of which writes the object itself.
      for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(sent[i].header("if-match") || sent[i].header("if-none-match"));
    }
  }
}

// Once an upload id exists, a failure must end with one DELETE for it, and the caller must see the
// error that caused it.
TEST_F(UploadFixture, FailuresAfterCreationAbortTheUpload) {
  struct Case {
    std::string name;
    std::function<std::optional<ScriptedAnswer>(const SentRequest&)> override;
    DriveS3Error error;
    std::vector<std::string> requests;
  };
  const std::string part1 = "PUT partNumber=1&uploadId=up%2F1", part2 = "PUT partNumber=2&uploadId=up%2F1";
  const std::string complete = "POST uploadId=up%2F1", abort = "DELETE uploadId=up%2F1";
  const auto when = [](std::string method, std::string queryStart, ScriptedAnswer answer) {
    // Copies its captures, since the returned function outlives the parameters of this call.
    return [=](const SentRequest& r) -> std::optional<ScriptedAnswer> {
      if (r.method == method && r.query.rfind(queryStart, 0) == 0) return answer;
      return std::nullopt;
    };
  };
  // A 200 on completion is not yet success; the body decides. A known code maps to its own error,
  // an unknown one keeps status, code and message, and a body with neither error nor etag is
  // malformed.
  const Case cases[] = {
      {"error document in a 200 completion",
       when("POST", "uploadId", ScriptedAnswer::xml(200, "<Error><Code>NoSuchUpload</Code></Error>")),
       DriveS3Error::notFound(), {"POST uploads=", part1, part2, complete, abort}},
      {"completion refused",
       when("POST", "uploadId", ScriptedAnswer::xml(412, "<Error><Code>PreconditionFailed</Code></Error>")),
       DriveS3Error::preconditionFailed(), {"POST uploads=", part1, part2, complete, abort}},
      {"unknown code in a 200 completion",
       when("POST", "uploadId", ScriptedAnswer::xml(200, "<Error><Code>Odd</Code><Message>m</Message></Error>")),
       DriveS3Error::server(200, "Odd", "m"), {"POST uploads=", part1, part2, complete, abort}},
      {"completion without an etag", when("POST", "uploadId", ScriptedAnswer::xml(200, "<Done/>")),
       DriveS3Error::malformed("CompleteMultipartUpload"), {"POST uploads=", part1, part2, complete, abort}},
      {"part without an etag", when("PUT", "partNumber=2", ScriptedAnswer::reply(200)),
       DriveS3Error::malformed("no ETag"), {"POST uploads=", part1, part2, abort}},
      {"part refused", when("PUT", "partNumber=1", ScriptedAnswer::reply(500)),
       DriveS3Error::server(500, std::nullopt, std::nullopt), {"POST uploads=", part1, abort}},
      {"abort fails too",
       [&](const SentRequest& r) -> std::optional<ScriptedAnswer> {
         // The abort's own 404 must not replace the 503 of the part, which reaches the caller as
         // slowDown.
         if (r.method == "DELETE") return ScriptedAnswer::reply(404);
         if (r.method == "PUT") return ScriptedAnswer::reply(503);
         return std::nullopt;
       },
       DriveS3Error::slowDown(), {"POST uploads=", part1, abort}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted = ScriptedClient("https://h.example/s3", "docs", kPart);
    scripted.transport->answerWith([this](const SentRequest& r) { return store(r); });
    store.override = c.override;
    EXPECT_EQ(failure([&] { put("0123456789X"); }), c.error);
    // The exact list shows that nothing is sent between the failure and the abort: when part 1 is
    // refused, part 2 is never tried.
    EXPECT_EQ(lines(), c.requests);
    expectNoPartFilesLeft();
  }
}

// Records what the client tells its journal, in order.
struct RecordingJournal : DriveUploadJournal {
  std::vector<std::string> events;
  // How many requests had gone out when began() was called; 1 means just the creation.
  std::size_t requestsAtBegin = 0;
  // Optional: while it is empty, requestsAtBegin stays 0.
  std::function<std::size_t()> sent;
  bool refuse = false;
  void began(const std::string& path, const std::string& uploadId) override {
    // Recorded before the possible throw, so a refused upload still shows its began event.
    events.push_back("began " + path + " " + uploadId);
    if (sent) requestsAtBegin = sent();
    if (refuse) throw std::runtime_error("no room in the journal");
  }
  // Being noexcept, it gives the client no failure to handle once an upload is over.
  void ended(const std::string& uploadId) noexcept override { events.push_back("ended " + uploadId); }
};

// An upload is ended in the journal after a completion, an accepted abort, or an abort answered
// 404, where the store holds nothing more. After an abort answered 503 the parts may still be
// there, so the entry must stay.
TEST_F(UploadFixture, TheJournalKeepsAnUploadUntilTheStoreLetsGoOfIt) {
  struct Case {
    std::string name;
    std::function<std::optional<ScriptedAnswer>(const SentRequest&)> override;
    bool refuse;
    std::vector<std::string> events;
  };
  // The journal gets the object key and the upload id as the store gave it, with its slash and not
  // the %2F of the query.
  const std::vector<std::string> keptAndEnded{"began dir/k.bin up/1", "ended up/1"};
  const Case cases[] = {
      {"completed", {}, false, keptAndEnded},
      {"aborted after a refused part",
       [](const SentRequest& r) -> std::optional<ScriptedAnswer> {
         if (r.method == "PUT") return ScriptedAnswer::reply(500);
         return std::nullopt;
       },
       false, keptAndEnded},
      {"the store no longer knows it",
       [](const SentRequest& r) -> std::optional<ScriptedAnswer> {
         if (r.method == "PUT") return ScriptedAnswer::reply(500);
         if (r.method == "DELETE") return ScriptedAnswer::reply(404);
         return std::nullopt;
       },
       false, keptAndEnded},
      {"the abort fails: kept for the next start",
       [](const SentRequest& r) -> std::optional<ScriptedAnswer> {
         if (r.method == "PUT") return ScriptedAnswer::reply(500);
         if (r.method == "DELETE") return ScriptedAnswer::reply(503);
         return std::nullopt;
       },
       false, {"began dir/k.bin up/1"}},
      {"the journal refuses: aborted before any part", {}, true, {"began dir/k.bin up/1", "ended up/1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted = ScriptedClient("https://h.example/s3", "docs", kPart);
    scripted.transport->answerWith([this](const SentRequest& r) { return store(r); });
    store.override = c.override;
    auto journal = std::make_shared<RecordingJournal>();
    journal->refuse = c.refuse;
    // Counts through the fixture when began() runs, not when the lambda is made.
    journal->sent = [this] { return scripted.transport->requests().size(); };
    scripted.client.setUploadJournal(journal);
    // Some cases throw and others complete; the outcome is not compared here, only what the
    // journal was told.
    try {
      put("0123456789X");
    } catch (...) {
    }
    EXPECT_EQ(journal->events, c.events);
    EXPECT_EQ(journal->requestsAtBegin, 1u) << "kept once created, before any part";
    if (c.refuse) {
      // A journal that cannot keep the entry stops the upload: the id just created is given back
      // without a part being sent.
      EXPECT_EQ(lines(), (std::vector<std::string>{"POST uploads=", "DELETE uploadId=up%2F1"}));
    }
  }
}

// With no usable upload id there is nothing an abort could name, so creation must be the only
// request.
TEST_F(UploadFixture, CreationFailuresSendNoAbort) {
  // A missing id, an empty id and a body that is not XML all count as the same malformed answer,
  // although the status is 200. With a 403 the code in the body decides, so it becomes
  // quotaExceeded and not accessDenied.
  const std::pair<ScriptedAnswer, DriveS3Error> cases[] = {
      {ScriptedAnswer::xml(200, "<InitiateMultipartUploadResult/>"), DriveS3Error::malformed("CreateMultipartUpload")},
      {ScriptedAnswer::xml(200, "<R><UploadId></UploadId></R>"), DriveS3Error::malformed("CreateMultipartUpload")},
      {ScriptedAnswer::xml(200, "not xml"), DriveS3Error::malformed("CreateMultipartUpload")},
      {ScriptedAnswer::xml(403, "<Error><Code>QuotaExceeded</Code></Error>"), DriveS3Error::quotaExceeded()},
  };
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(error.description());
    scripted = ScriptedClient("https://h.example/s3", "docs", kPart);
    scripted.transport->enqueue(answer);
    EXPECT_EQ(failure([&] { put("0123456789X"); }), error);
    EXPECT_EQ(lines(), std::vector<std::string>{"POST uploads="});
  }
}

TEST_F(UploadFixture, UploadIdIsTakenUntrimmed) {
  store.override = [](const SentRequest& r) -> std::optional<ScriptedAnswer> {
    // The root element has another name than in the usual answer; the id is still found, with its
    // blanks.
    if (r.query == "uploads=") return ScriptedAnswer::xml(200, "<R><UploadId> u </UploadId></R>");
    return std::nullopt;
  };
  put("0123456789X");
  // The id is an opaque value of the store: trimmed, it would name a different upload. Each blank
  // is sent as %20.
  EXPECT_EQ(lines().at(1), "PUT partNumber=1&uploadId=%20u%20");
}

// The size is taken once at the start and the parts are cut from it, so a file that changes midway
// would mix two states of the source in one object.
TEST_F(UploadFixture, ASourceThatChangesBetweenPartsFailsAfterTheAbort) {
  struct Case {
    const char* name;
    std::string contents;
    std::function<void(const fs::path&)> change;
    std::string how;
  };
  // The first file drops from 30 to 15 bytes, so part 2 can no longer be filled. The second gains
  // 4 bytes, 15 to 19, which leaves part 2 readable and must still be noticed.
  const Case cases[] = {
      {"shrinks", "0123456789abcdefghijklmnopqrst", [](const fs::path& f) { fs::resize_file(f, 15); },
       "it shrank from 30 to 15 bytes"},
      {"grows", "0123456789abcde", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "MORE"; },
       "it grew from 15 to 19 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests of the earlier case stay in the same transport; the comparison below starts after
    // them. The signed type suits the iterator arithmetic.
    const auto earlier = static_cast<std::ptrdiff_t>(scripted.transport->count());
    // Written here and not through put(), because the change and the expected error both need the
    // path.
    const auto file = folder.write("upload.bin", c.contents);
    // The file changes once its size was taken, while the first part goes up.
    store.override = [&](const SentRequest& r) -> std::optional<ScriptedAnswer> {
      if (r.query.rfind("partNumber=1", 0) == 0) c.change(file);
      return std::nullopt;
    };
    EXPECT_EQ(failure([&] {
                scripted.client.put("k", file, "text/plain", DriveWriteCondition::none(), {}, {});
              }),
              DriveS3Error::fileChanged(file.string(), c.how));
    // Part 2 never went up, nor the completion.
    const auto sent = lines();
    // Ends with the DELETE: the upload is aborted first, and then the error reaches the caller.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + earlier, sent.end()),
              (std::vector<std::string>{"POST uploads=", "PUT partNumber=1&uploadId=up%2F1", "DELETE uploadId=up%2F1"}));
    expectNoPartFilesLeft();
  }
}

// The stop arrives while part 1 is being answered. That part still finishes, and the upload ends
// before part 2 of its 20 bytes.
TEST_F(UploadFixture, CancellationBeforeAPartStillAborts) {
  std::stop_source stop;
  store.override = [&](const SentRequest& r) -> std::optional<ScriptedAnswer> {
    if (r.query.rfind("partNumber=1", 0) == 0) stop.request_stop();
    return std::nullopt;
  };
  // Takes the place of the handler from SetUp to look at the DELETE as it is sent, then passes
  // every request on to the store.
  scripted.transport->answerWith([this](const SentRequest& r) {
    // The abort must not be cancelled with the task whose upload it ends.
    if (r.method == "DELETE") {
      // The abort has to be a fully signed request like the others.
      EXPECT_TRUE(r.header("authorization"));
    }
    return store(r);
  });
  // Cancellation has its own exception type, so failure() cannot be used here.
  EXPECT_THROW(put("0123456789abcdefghij", DriveWriteCondition::none(), stop.get_token()),
               platform::CancellationError);
  EXPECT_EQ(lines(), (std::vector<std::string>{"POST uploads=", "PUT partNumber=1&uploadId=up%2F1",
                                               "DELETE uploadId=up%2F1"}));
  // The caller's token is already stopped at this point; an abort tied to it would be cancelled
  // too and leave the parts in the store.
  EXPECT_FALSE(scripted.transport->requests().back().cancelled);
  // The abort has a timeout of its own, so a caller that has cancelled does not wait on it without
  // limit.
  EXPECT_EQ(scripted.transport->requests().back().timeout, 15);
  expectNoPartFilesLeft();
}

}  // namespace
