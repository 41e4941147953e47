/*
 * Checks, without starting a process or a Drive, the text that host::describeFailure makes of an
 * exception and the shorter line that host::failureReason gives. Exceptions are built by hand,
 * either bare or passed through the conversions of DriveSyncError and DriveErrors, and the result
 * is compared as text: the sentence, then details and hint, and the code last where there is one.
 * Facts an exception does not carry, such as the database's path, the bucket and the place of
 * domain.json, come in through FailurePlaces. The tables fix the wording, so a phrase changed in
 * the host must be changed here too.
 */
#include "host/HostFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sqlite3.h>

#include "VabeDrive/DriveErrors.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/model/DriveSyncStateError.h"
#include "VabeKit/sync/DriveSyncError.h"
#include "host/DriveHost.h"
#include "platform/fileprovider/FileProviderError.h"
#include "support/TemporaryFolder.h"

// What a user reads of a failure: what could not be done and why in words,
// what to do, and only then the code.

namespace {

using platform::FileProviderErrorCode;
using platform::PlatformError;

// Wraps the error under its static type E, so pass the concrete exception and not a reference to
// its base. No FailurePlaces is given, so texts checked through here cannot take a database path
// or bucket from it.
template <class E>
std::string described(const E& error, const std::string& action = "delete \"docs/a.txt\"") {
  return host::describeFailure(std::make_exception_ptr(error), action);
}

TEST(HostFailure, EveryFileProviderCodeReadsAsASentenceWithAHintThenTheCode) {
  struct Case {
    FileProviderErrorCode code;
    const char* happened;
    const char* todo;
  };
  const Case cases[] = {
      {FileProviderErrorCode::notAuthenticated, "the Drive refused this Mac's key", "domain.json and credential.json"},
      {FileProviderErrorCode::filenameCollision, "an item with that name is already there", "another name"},
      {FileProviderErrorCode::syncAnchorExpired, "out of date", "Run the command again"},
      {FileProviderErrorCode::insufficientQuota, "no room left", "Make room"},
      {FileProviderErrorCode::serverUnreachable, "the Drive could not be reached", "network connection"},
      {FileProviderErrorCode::noSuchItem, "no longer on the Drive", "List its folder"},
      {FileProviderErrorCode::deletionRejected, "changed since this Mac last saw it", "current version"},
      {FileProviderErrorCode::directoryNotEmpty, "the folder is not empty", "rm -r"},
      {FileProviderErrorCode::cannotSynchronize, "could not carry the change out", "Try again"},
      {FileProviderErrorCode::providerNotFound, "not set up on this Mac", "Drive in Finder on"},
      {FileProviderErrorCode::excludedFromSync, "not kept in step", "Nothing to do"},
  };
  for (const auto& c : cases) {
    const auto text = described(PlatformError::fileProvider(c.code));
    const auto code = std::to_string(static_cast<int>(c.code));
    SCOPED_TRACE(code);
    const auto sentence = text.substr(0, text.find('\n'));
    // rfind with position 0 can match only at the start, which makes it a test for the opening
    // words.
    EXPECT_EQ(sentence.rfind("could not delete \"docs/a.txt\": ", 0), 0u) << text;
    EXPECT_NE(sentence.find(c.happened), std::string::npos) << text;
    EXPECT_EQ(sentence.back(), '.') << text;
    EXPECT_NE(text.find(c.todo), std::string::npos) << text;
    // The code comes last, after the words.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "  (File Provider error " + code + ")") << text;
  }
}

TEST(HostFailure, TheDrivesOwnWordsComeAfterTheSentence) {
  const auto text = described(PlatformError::fileProvider(FileProviderErrorCode::serverUnreachable,
                                                          "Couldn't connect to server"),
                              "list \"docs\"");
  // Compared whole, to fix the layout: sentence, quoted detail, hint and code, each on its own
  // line and all but the first indented by two spaces. With no cause underneath, the quoted words
  // count as the Drive's; the same words from a transport error appear further down as "The
  // network said".
  EXPECT_EQ(text,
            "could not list \"docs\": the Drive could not be reached.\n"
            "  The Drive said: Couldn't connect to server\n"
            "  Check the network connection and the endpoint in domain.json, then try again.\n"
            "  (File Provider error -1004)");
}

TEST(HostFailure, LocalFileFailuresNameTheFileAndTheSystemError) {
  struct Case {
    int error;
    const char* happened;
  };
  // EMLINK gets the general sentence and not one of its own, so the last row covers what is said
  // for errors without special wording.
  const Case cases[] = {
      {ENOSPC, "there is no space left on this Mac's disk"},
      {EACCES, "this Mac does not give you access there"},
      {ENOENT, "that place on this Mac does not exist"},
      {EISDIR, "a folder on this Mac is in the way"},
      {EIO, "this Mac's disk failed to read or write (an I/O error)"},
      {EMLINK, "a file on this Mac could not be written or read"},
  };
  for (const auto& c : cases) {
    // The path travels in the exception itself, as its first path, so no FailurePlaces is needed
    // for the line "The file:".
    const std::filesystem::filesystem_error error("cannot write the fetched file", "/home/u/a.txt",
                                                  std::error_code(c.error, std::generic_category()));
    const auto text = described(error, "fetch \"a.txt\" into \"/home/u/a.txt\"");
    SCOPED_TRACE(c.error);
    EXPECT_EQ(text.rfind(std::string("could not fetch \"a.txt\" into \"/home/u/a.txt\": ") + c.happened + ".", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\n  The file: /home/u/a.txt\n"), std::string::npos) << text;
    // Checked up to the colon only, as the system's wording after it can differ between platforms.
    EXPECT_NE(text.find("(system error " + std::to_string(c.error) + ": "), std::string::npos) << text;
  }
}

// Failures as the extension hands them to the system: converted by the engine,
// then mapped to a code. The words come from the cause underneath; the code stays.
TEST(HostFailure, TheCauseUnderTheCodeIsTold) {
  using VabeKit::DriveSyncError;
  // Takes the road of a failure inside the engine: the cause is turned into a DriveSyncError, and
  // that into the error the system sees. The cause has to survive both steps, or the words
  // expected below could not be told.
  const auto engine = [](auto cause) {
    return VabeDrive::DriveErrors::system(
        std::make_exception_ptr(DriveSyncError::from(std::make_exception_ptr(cause))));
  };
  // The shorter road: the state error goes straight to DriveErrors::system without becoming a
  // DriveSyncError first. The row for the disk error sends a state error through engine instead,
  // so both roads are covered.
  const auto store = [](std::string text, int code) {
    return VabeDrive::DriveErrors::system(std::make_exception_ptr(VabeKit::DriveSyncStateError(text, code)));
  };
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::vector<std::string> words;
    const char* code;
  };
  // SQLITE_IOERR_WRITE is an extended result code: SQLITE_IOERR, 10, in the low byte and 3 in the
  // byte above it, 778 in all, so a plain comparison with SQLITE_IOERR would miss it. The rows for
  // 502 and 429 have neither an S3 code nor a message, and the status must then do alone.
  const Case cases[] = {
      {"an unreadable local file",
       engine(std::system_error(EACCES, std::generic_category(), "cannot open /home/u/a.txt")),
       {"this Mac does not give you access there.", "This Mac said: cannot open /home/u/a.txt: Permission denied",
        "will not help"},
       "-2005"},
      {"a disk error under the store", engine(VabeKit::DriveSyncStateError("disk I/O error", SQLITE_IOERR_WRITE)),
       {"this Mac's disk failed to read or write the state database (an I/O error).",
        "The state database: /c/state-docs.sqlite", "SQLite said: disk I/O error", "then try again"},
       "-2005"},
      {"a full disk under the store", store("database or disk is full", SQLITE_FULL),
       {"no space left on this Mac's disk for the state database.", "Free some space"},
       "-2005"},
      {"a damaged store", store("file is not a database", SQLITE_NOTADB),
       {"this Mac's state database is damaged.", "rm /c/state-docs.sqlite /c/state-docs.sqlite-wal /c/state-docs.sqlite-shm)",
        "are lost with it"},
       "-2005"},
      {"a busy store", store("database is locked", SQLITE_BUSY),
       {"the state database is busy with another command.", "then try again"},
       "-2005"},
      {"a Drive failing with 502",
       engine(VabeKit::DriveS3Error::from(502, std::nullopt, std::nullopt)),
       {"a fault on its side.", "The Drive answered: HTTP 502", "the network is fine"},
       "-1004"},
      {"a Drive asking to slow down",
       engine(VabeKit::DriveS3Error::from(429, std::nullopt, std::nullopt)),
       {"the Drive asked this Mac to slow down.", "The Drive answered: HTTP 429", "try again in a few minutes"},
       "-1004"},
      {"a Drive without that bucket",
       engine(VabeKit::DriveS3Error::from(404, "NoSuchBucket", "The specified bucket does not exist")),
       {"the Drive has no bucket \"docs\".", "HTTP 404 NoSuchBucket: The specified bucket does not exist",
        "will not help"},
       "-2005"},
      {"the network", engine(VabeKit::DriveS3Error::transport("Couldn't connect to server")),
       {"the Drive could not be reached.", "The network said: Couldn't connect to server", "then try again"},
       "-1004"},
      {"a local file that changed while it was put",
       engine(VabeKit::DriveS3Error::fileChanged("/home/u/big.bin", "it grew from 10 to 15 bytes")),
       {"the file on this Mac changed while it was put: it grew from 10 to 15 bytes.", "The file: /home/u/big.bin",
        "The Drive keeps what it held before.", "once nothing writes to it"},
       "-2005"},
      {"a move into itself",
       VabeDrive::DriveErrors::system(
           std::make_exception_ptr(DriveSyncError::moveRefused("a folder cannot move into itself"))),
       {"it cannot move there: a folder cannot move into itself.", "Choose another place"},
       "-2005"},
  };
  // Supplies what the exceptions lack: the path shown after "The state database:" and in the rm
  // line, and the bucket name "docs".
  const host::FailurePlaces places{"/c/state-docs.sqlite", "docs"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = host::describeFailure(c.failure, "list \"x\"", places);
    for (const auto& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
    EXPECT_EQ(text.rfind("could not list \"x\": ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), std::string("  (File Provider error ") + c.code + ")") << text;
    // Told apart from the text that fits every failure of the code.
    EXPECT_EQ(text.find("could not carry the change out"), std::string::npos) << text;
  }
}

TEST(HostFailure, ARequestWithNothingMovingNamesTheDriveAndTheFileThatSetsIt) {
  testsupport::TemporaryFolder folder;
  const auto domainJson = folder.path() / "domain.json";
  // A real file, because FailurePlaces carries only the path of domain.json and the endpoint has
  // to be read from it. The endpoint's own path, /s3, is left out of the words expected below.
  VabeKit::DriveDomainConfig{"http://127.0.0.1:9/s3", "org_1", "AKID", std::nullopt}.saveTo(domainJson);
  const host::FailurePlaces named{"/c/state-docs.sqlite", "docs", domainJson};
  const auto listing = std::make_exception_ptr(host::NothingMoved::noAnswerTo("a listing", std::chrono::seconds(10)));
  const auto fetch = std::make_exception_ptr(
      host::NothingMoved::stopped("the fetch of a.txt", "it was cancelled", std::chrono::seconds(10)));
  // This failure has no code, so the text ends with the hint instead of a bracketed line.
  EXPECT_EQ(host::describeFailure(listing, "list \"x\"", named),
            "could not list \"x\": no answer from the Drive at http://127.0.0.1:9 to a listing: nothing moved for 10 s.\n"
            "  The endpoint http://127.0.0.1:9 is set in " + domainJson.string() + "\n"
            "  Check the network connection, and that the endpoint in that domain.json is the Drive's; then try again. "
            "--timeout sets how long a request may go with nothing moving.");
  // The short form has no "could not" and no hint, and joins the detail to the sentence with a
  // semicolon, all on one line.
  EXPECT_EQ(host::failureReason(fetch, named),
            "the fetch of a.txt stopped: nothing moved for 10 s between this Mac and the Drive at http://127.0.0.1:9, "
            "so it was cancelled; The endpoint http://127.0.0.1:9 is set in " + domainJson.string());
  // Where no domain.json tells the server, the words stand without it.
  EXPECT_EQ(host::describeFailure(listing, "list \"x\""),
            "could not list \"x\": no answer to a listing: nothing moved for 10 s.\n"
            "  Check the network connection and the endpoint in domain.json, then try again; --timeout sets how long "
            "a request may go with nothing moving.");
  EXPECT_EQ(host::failureReason(fetch), "the fetch of a.txt stopped: nothing moved for 10 s, so it was cancelled");
}

TEST(HostFailure, TheHostsOwnRefusalsAndCancellationsStayPlain) {
  // A HostError is already worded for the user: the action is not put in front and no code
  // follows.
  EXPECT_EQ(described(host::HostError("nothing on the Drive at \"x\"")), "nothing on the Drive at \"x\"");
  EXPECT_EQ(described(PlatformError::userCancelled(), "fetch \"x\" into \"y\""),
            "could not fetch \"x\" into \"y\": it was cancelled.\n  (Cocoa error 3072)");
  // An empty action drops the "could not" opening, and the error's own text stands alone.
  EXPECT_EQ(described(std::runtime_error("the engine said no."), ""), "the engine said no.");
}

}  // namespace

TEST(HostFailure, TheStateDatabasesPathIsShownEscaped) {
  // The containers folder is the user's to name: a line feed or an invisible
  // character in it stays visible, on the line of the path.
  const std::filesystem::path database = "/c/new\nline\u200B/state-docs.sqlite";
  const host::FailurePlaces places{database, "docs"};
  const auto damaged = VabeDrive::DriveErrors::system(
      std::make_exception_ptr(VabeKit::DriveSyncStateError("file is not a database", SQLITE_NOTADB)));
  const auto text = host::describeFailure(damaged, "list \"x\"", places);
  EXPECT_NE(text.find("The state database: /c/new\\nline\\u200B/state-docs.sqlite\n"), std::string::npos) << text;
  // This error is given the path directly, so its own what() must hold no raw line feed either,
  // even before describeFailure sees it.
  const host::StateDatabaseWait wait(database, std::chrono::seconds(8));
  EXPECT_EQ(std::string(wait.what()).find('\n'), std::string::npos) << wait.what();
  const auto waited = host::describeFailure(std::make_exception_ptr(wait), "list \"x\"", places);
  EXPECT_NE(waited.find("The state database: /c/new\\nline\\u200B/state-docs.sqlite"), std::string::npos) << waited;
}
