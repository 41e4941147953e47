// Writes cut short on their way: the engine's request went out whole, the Drive
// acted on it, and its answer was held back (a proxy between the engine and the
// fake endpoint keeps it) when the caller cancelled. The engine looks at what the
// Drive holds, records it, and fails as cancelled saying what the Drive did.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "DriveSyncWriteFixture.h"
#include "platform/tasks/Task.h"
#include "support/HoldingProxy.h"

namespace VabeKit::writetest {
namespace {

using testsupport::FakeDriveHold;
using testsupport::HoldingProxy;

class CutShort : public WriteFixture {
 protected:
  CutShort() { through = proxy.origin() + "/s3"; }

  // Runs `operation` as a task of its own, cancels it once the proxy holds one more answer
  // (or `arrived` says the request reached the endpoint), and gives the error it failed with.
  DriveSyncError cancelledOnceHeld(const std::function<void(std::stop_token)>& operation,
                                   const std::function<bool()>& arrived = {}) {
    const auto before = proxy.held();
    platform::Task<void> running([&operation](std::stop_token stop) { operation(stop); });
    const bool held = arrived ? arrived() : proxy.waitForHeld(before + 1, 60s);
    running.cancel();
    std::optional<DriveSyncError> error = failureOf([&] { running.value(); });
    proxy.release();
    EXPECT_TRUE(held) << "the request never came";
    EXPECT_TRUE(error) << "no failure";
    return error.value_or(DriveSyncError::failed("no failure"));
  }

  HoldingProxy proxy{drive.port()};
};

TEST_F(CutShort, AWriteTheDriveCarriedOutIsRecordedAndFailsAsDone) {
  drive.putObject("edited.txt", "old contents");
  drive.putObject("deleted.txt", "to go");
  prime();
  struct Case {
    std::string name;
    std::string method, heldTarget;
    std::function<void(std::stop_token)> operation;
    std::string path;
    std::optional<std::string> contents;  // what the Drive and this Mac then hold; none: gone from both
  };
  const std::string parts(3 * kPartSize + 5, 'p');
  const std::vector<Case> cases{
      {"a new file in one request", "PUT", "/s3/docs/one.txt",
       [&](std::stop_token stop) { engine->create({"", "one.txt"}, localFile("one"), {}, stop); }, "one.txt", "one"},
      {"a new file in parts, its completion held", "POST", "/s3/docs/parts.bin?uploadId",
       [&](std::stop_token stop) { engine->create({"", "parts.bin"}, localFile(parts), {}, stop); }, "parts.bin",
       parts},
      {"new contents", "PUT", "/s3/docs/edited.txt",
       [&](std::stop_token stop) {
         const auto id = idOf("edited.txt");
         engine->modify(id, row("edited.txt").etag, {.contents = localFile("new contents")}, {}, stop);
       },
       "edited.txt", "new contents"},
      {"a deletion", "DELETE", "/s3/docs/deleted.txt",
       [&](std::stop_token stop) { engine->deleteItem(idOf("deleted.txt"), row("deleted.txt").etag, false, stop); },
       "deleted.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.holdAnswersTo(c.method, c.heldTarget);
    const auto error = cancelledOnceHeld(c.operation);
    EXPECT_EQ(error.kind(), DriveSyncError::Kind::cancelled);
    EXPECT_TRUE(error.doneOnDrive());
    const auto stored = state->itemWithPath(c.path);
    if (!c.contents) {
      EXPECT_FALSE(drive.object(c.path));
      EXPECT_FALSE(stored);
      continue;
    }
    EXPECT_EQ(contentAt(c.path), *c.contents);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->etag, drive.object(c.path)->etag) << "recorded as the Drive holds it";
    EXPECT_TRUE(pendingIds().contains(stored->id)) << "announced to the system";
  }
  EXPECT_TRUE(drive.openUploads().empty());
}

TEST_F(CutShort, AnUploadTheDriveShutOutOrHeldIsToldAsSuch) {
  prime();
  // Another file holds the name, unknown to this Mac: the Drive refuses the new one, and that answer is held.
  drive.putObject("taken.txt", "someone else's longer contents");
  proxy.holdAnswersTo("PUT", "/s3/docs/taken.txt");
  const auto refused =
      cancelledOnceHeld([&](std::stop_token stop) { engine->create({"", "taken.txt"}, localFile("mine"), {}, stop); });
  EXPECT_EQ(refused.kind(), DriveSyncError::Kind::cancelled);
  EXPECT_FALSE(refused.doneOnDrive());
  EXPECT_FALSE(refused.mayBeDoneOnDrive()) << "another version stands there, which the upload's condition shuts out";
  EXPECT_EQ(contentAt("taken.txt"), "someone else's longer contents");

  // The Drive holds the request itself before it acts: it may yet store it.
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/later.txt"));
  const auto unknown = cancelledOnceHeld(
      [&](std::stop_token stop) { engine->create({"", "later.txt"}, localFile("later"), {}, stop); },
      [&] { return hold->waitForArrivals(1, 60s); });
  hold->release();
  EXPECT_EQ(unknown.kind(), DriveSyncError::Kind::cancelled);
  EXPECT_FALSE(unknown.doneOnDrive());
  EXPECT_TRUE(unknown.mayBeDoneOnDrive());
}

// The look after a write cut short is the engine's own, bounded by the engine
// whatever the connection allows: here a request may wait a minute for data, and
// the Drive never answers the look.
class CutShortUnanswered : public CutShort {
 protected:
  CutShortUnanswered() { noDataTimeout = 10min; }
};

TEST_F(CutShortUnanswered, ALookTheDriveNeverAnswersEndsWithinTheEnginesBoundAsPossiblyDone) {
  drive.putObject("gone/", "");
  drive.putObject("gone/a.txt", "a");
  prime();
  struct Case {
    std::string name;
    std::string method, target;          // the write, whose answer is held
    std::string lookMethod, lookTarget;  // the look, whose answer never comes
    std::function<void(std::stop_token)> operation;
  };
  const std::vector<Case> cases{
      {"a new file, looked for by HEAD", "PUT", "/s3/docs/new.txt", "HEAD", "/s3/docs/new.txt",
       [&](std::stop_token stop) { engine->create({"", "new.txt"}, localFile("new"), {}, stop); }},
      {"a folder's deletion, looked for by listing", "POST", "/s3/docs?delete", "GET", "/s3/docs?",
       [&](std::stop_token stop) { engine->deleteItem(idOf("gone/"), std::nullopt, true, stop); }},
  };
  // Far beyond the look's own bound, and short of the minute a request may go without data.
  constexpr auto farBound = 30s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.holdAnswersTo(c.method, c.target);
    const auto before = proxy.held();
    platform::Task<void> running([&c](std::stop_token stop) { c.operation(stop); });
    const bool cut = proxy.waitForHeld(before + 1, 60s);
    proxy.holdAnswersTo(c.lookMethod, c.lookTarget);
    running.cancel();
    const bool ended = running.future().wait_for(farBound) == std::future_status::ready;
    const bool looked = proxy.held() == before + 2;
    proxy.release();  // so that a look without a bound of its own ends too, and the task with it
    const auto error = failureOf([&] { running.value(); });
    ASSERT_TRUE(cut) << "the write never reached the Drive";
    EXPECT_TRUE(looked) << "the look never reached the Drive";
    EXPECT_TRUE(ended) << "the look went on past " << farBound.count() << " s";
    ASSERT_TRUE(error) << "no failure";
    EXPECT_EQ(error->kind(), DriveSyncError::Kind::cancelled);
    EXPECT_FALSE(error->doneOnDrive());
    EXPECT_TRUE(error->mayBeDoneOnDrive());
  }
}

}  // namespace
}  // namespace VabeKit::writetest
