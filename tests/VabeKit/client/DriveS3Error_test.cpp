/*
 * Checks how a failed Drive request becomes a DriveS3Error, which can happen in two ways.
 * DriveS3Error::from() maps an answer that the server did give, from its status, code and message;
 * transportError() maps an exception thrown while the request was running. Both are tested with
 * tables whose rows pair an input with the expected error, and a trace names the row that fails.
 * The tables compare errors with ==, so they mean something only as long as equality looks at both
 * the case and its payload, which has a test of its own. The tests share no state and can run in
 * any order.
 */
#include "VabeKit/client/DriveS3Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tasks/Cancellation.h"
#include "platform/net/URLError.h"
#include "platform/posix/FileVersion.h"

using namespace VabeKit;
using std::nullopt;

namespace {

// One row of the mapping table. A missing code and an empty one are different inputs, hence the
// optionals. The text is kept apart from the expected error because equal errors do not show which
// words a user would read.
struct MappingCase {
  std::int64_t status;
  std::optional<std::string> code;
  std::optional<std::string> message;
  DriveS3Error expected;
  std::string text;
};

}  // namespace

// A code, when there is one, outranks the status: status 200 with InternalError is still an error,
// and 404 with the unknown code "nosuchkey" is a server error and not notFound. Only 409 cuts
// across this. It turns AccessDenied or an unknown code into preconditionFailed, yet NoSuchKey
// with 409 stays notFound because that row is matched earlier.
TEST(DriveS3Error, MapsCodesAndStatuses) {
  // For server errors the text is the first of three that says something: the message, then the
  // code, then the status. So 500 with InternalError and an empty message reads "InternalError",
  // and 404 with an empty code and no message reads "Quillmere answered HTTP 404". Kinds such as
  // notFound ignore the message and have a fixed text, while accessDenied uses the message or its
  // default. When adding a row, keep both the error and the text in step with these rules.
  const std::vector<MappingCase> cases = {
      // A code decides, first matching row from the top.
      {404, "NoSuchKey", nullopt, DriveS3Error::notFound(), "not found"},
      {404, "NoSuchUpload", "gone", DriveS3Error::notFound(), "not found"},
      {404, "NoSuchVersion", nullopt, DriveS3Error::notFound(), "not found"},
      {409, "NoSuchKey", nullopt, DriveS3Error::notFound(), "not found"},
      {412, "PreconditionFailed", "x", DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      {409, "PathTaken", nullopt, DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      {409, "AccessDenied", "no", DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      {409, "Whatever", nullopt, DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      {403, "InvalidAccessKeyId", nullopt, DriveS3Error::unauthorized("Quillmere refused the Drive key"),
       "Quillmere refused the Drive key"},
      {403, "SignatureDoesNotMatch", "sig", DriveS3Error::unauthorized("sig"), "sig"},
      {403, "RequestTimeTooSkewed", nullopt, DriveS3Error::unauthorized("Quillmere refused the Drive key"),
       "Quillmere refused the Drive key"},
      {400, "InvalidToken", "bad token", DriveS3Error::unauthorized("bad token"), "bad token"},
      {403, "QuotaExceeded", "full", DriveS3Error::quotaExceeded(), "the Drive is full"},
      {403, "AccountProblem", nullopt,
       DriveS3Error::accountProblem("the organization cannot use the Drive right now"),
       "the organization cannot use the Drive right now"},
      {403, "AccessDenied", "Access Denied", DriveS3Error::accessDenied("Access Denied"), "Access Denied"},
      {403, "AccessDenied", nullopt, DriveS3Error::accessDenied("access denied"), "access denied"},
      {503, "SlowDown", "x", DriveS3Error::slowDown(), "Quillmere asked to slow down"},
      {503, "ServiceUnavailable", nullopt, DriveS3Error::slowDown(), "Quillmere asked to slow down"},
      {400, "EntityTooLarge", nullopt, DriveS3Error::tooLarge("too large for the Drive"), "too large for the Drive"},
      {400, "KeyTooLongError", "long", DriveS3Error::tooLarge("long"), "long"},
      {501, "NotImplemented", nullopt, DriveS3Error::notImplemented("not supported"), "not supported"},
      {404, "NoSuchBucket", "The bucket is gone", DriveS3Error::server(404, "NoSuchBucket", "The bucket is gone"),
       "The bucket is gone"},
      {404, "NoSuchBucket", nullopt, DriveS3Error::server(404, "NoSuchBucket", nullopt), "NoSuchBucket"},
      {200, "InternalError", "oops", DriveS3Error::server(200, "InternalError", "oops"), "oops"},
      // Codes compare case-sensitively.
      {404, "nosuchkey", nullopt, DriveS3Error::server(404, "nosuchkey", nullopt), "nosuchkey"},
      // An empty code header is still a code: only the 409 row or the fallback apply.
      {404, "", nullopt, DriveS3Error::server(404, "", nullopt), "Quillmere answered HTTP 404"},
      {409, "", nullopt, DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      // An empty message says nothing: the default or the next text stands in.
      {403, "AccessDenied", "", DriveS3Error::accessDenied("access denied"), "access denied"},
      {500, "InternalError", "", DriveS3Error::server(500, "InternalError", ""), "InternalError"},
      // Without a code, the status decides.
      {401, nullopt, nullopt, DriveS3Error::unauthorized("Quillmere refused the Drive key"),
       "Quillmere refused the Drive key"},
      {403, nullopt, nullopt, DriveS3Error::accessDenied("access denied"), "access denied"},
      {403, nullopt, "nope", DriveS3Error::accessDenied("nope"), "nope"},
      {404, nullopt, nullopt, DriveS3Error::notFound(), "not found"},
      {409, nullopt, nullopt, DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      {412, nullopt, nullopt, DriveS3Error::preconditionFailed(), "the file changed on Quillmere first"},
      {413, nullopt, nullopt, DriveS3Error::tooLarge("too large for the Drive"), "too large for the Drive"},
      {429, nullopt, nullopt, DriveS3Error::slowDown(), "Quillmere asked to slow down"},
      {503, nullopt, nullopt, DriveS3Error::slowDown(), "Quillmere asked to slow down"},
      {501, nullopt, nullopt, DriveS3Error::notImplemented("not supported"), "not supported"},
      {500, nullopt, nullopt, DriveS3Error::server(500, nullopt, nullopt), "Quillmere answered HTTP 500"},
      {502, nullopt, "bad gateway", DriveS3Error::server(502, nullopt, "bad gateway"), "bad gateway"},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, since all rows share the same three checks. The
    // placeholders keep a missing code apart from an empty one in that output.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code.value_or("<no code>") + " " +
                 c.message.value_or("<no message>"));
    DriveS3Error got = DriveS3Error::from(c.status, c.code, c.message);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.description(), c.text);
    // Code that catches a plain std::exception sees only what(), so it must carry the same words
    // as description(). STREQ compares the characters, where EXPECT_EQ would compare two pointers.
    EXPECT_STREQ(got.what(), c.text.c_str());
  }
}

// These cases do not come from a status or code, so the table above cannot reach them. malformed()
// puts the operation's name into a sentence, transport() passes its text through unchanged, and
// cancelled() has a fixed one.
TEST(DriveS3Error, TextsOfThePayloadFreeAndCallerCases) {
  EXPECT_EQ(DriveS3Error::malformed("ListObjectsV2").description(),
            "Quillmere's answer could not be read (ListObjectsV2)");
  EXPECT_EQ(DriveS3Error::transport("no answer").description(), "no answer");
  EXPECT_EQ(DriveS3Error::cancelled().description(), "cancelled");
}

TEST(DriveS3Error, EqualityComparesCaseAndPayload) {
  // The payloads are equal here, so only the case can tell the two apart.
  EXPECT_NE(DriveS3Error::accessDenied("x"), DriveS3Error::unauthorized("x"));
  // A missing code and an empty one must stay different in the comparison too, or the table rows
  // for 404 with and without a code could not catch a mix-up.
  EXPECT_NE(DriveS3Error::server(500, nullopt, nullopt), DriveS3Error::server(500, "", nullopt));
  // Code and message agree, so this pair differs in the status alone.
  EXPECT_NE(DriveS3Error::server(500, "A", "m"), DriveS3Error::server(502, "A", "m"));
  EXPECT_EQ(DriveS3Error::malformed("x"), DriveS3Error::malformed("x"));
}

TEST(TransportError, ClassifiesFailures) {
  // Takes its argument by value with its own type, because make_exception_ptr stores the static
  // type it is given. Passed through a base class, the error would be sliced and every row would
  // be classified as that base.
  auto capture = [](auto error) { return std::make_exception_ptr(error); };
  // Kept in a variable because the expected text is read from the same object, so the row does not
  // depend on how localizedDescription() words it.
  const platform::URLError refused(platform::URLError::Code::cannotConnectToHost, "connect() failed");
  struct Case {
    const char* name;
    std::exception_ptr error;
    DriveS3Error expected;
  };
  // An error that is already a DriveS3Error must come through unchanged, or a notFound raised
  // deeper down would turn into a transport failure. Cancellation arrives as two types, one from
  // the task and one from the request, and both give cancelled(). Any other std::exception keeps
  // its own text, and a thrown value that is no exception, such as 42, gets a fixed one.
  const std::vector<Case> cases = {
      {"object store error passes", capture(DriveS3Error::transport("no answer")), DriveS3Error::transport("no answer")},
      {"mapped error passes", capture(DriveS3Error::notFound()), DriveS3Error::notFound()},
      {"task cancelled", capture(platform::CancellationError()), DriveS3Error::cancelled()},
      {"request cancelled", capture(platform::URLError(platform::URLError::Code::cancelled, "")),
       DriveS3Error::cancelled()},
      {"network failure", capture(refused), DriveS3Error::transport(refused.localizedDescription())},
      {"the file body changed", capture(platform::FileChangedWhileRead("/tmp/a.bin", "it grew from 1 to 2 bytes")),
       DriveS3Error::fileChanged("/tmp/a.bin", "it grew from 1 to 2 bytes")},
      {"other error", capture(std::runtime_error("disk on fire")), DriveS3Error::transport("disk on fire")},
      {"not an exception", capture(42), DriveS3Error::transport("the request failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No exception is being handled at this point, so transportError() has to work from the
    // pointer it is given and not from a current exception.
    EXPECT_EQ(transportError(c.error), c.expected);
  }
}
