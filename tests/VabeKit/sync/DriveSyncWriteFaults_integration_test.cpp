// Every write meets every kind of failure on its decisive request: error
// answers, dropped connections (before and after the store applied the
// request) and cancellation. Whatever the outcome, once the fault is gone and
// the pending renames are carried out, the next listing shows every item once:
// nothing lost, nothing doubled, and the store agrees with the bucket.
#include <functional>
#include <future>
#include <map>

#include "DriveSyncWriteFixture.h"

namespace VabeKit::writetest {
namespace {

using Change = DriveSync::Change;

// Three full parts and a 17-byte tail, 196625 bytes. The letters repeat every 26 bytes and 65536 %
// 26 is 16, so the second part starts with 'i' where the first starts with 'a': parts joined in
// the wrong order give other contents. Each call must return the same bytes, because the upload
// and the expected set call it separately.
std::string bigContents() {
  std::string bytes(3 * kPartSize + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

// Declared ahead because Operation::run takes the fixture by reference, while the class itself
// follows below.
class FaultFixture;

// One write and what it may do to the bucket. The two sets name contents, not keys: a rename
// changes the key, but the contents must still be found exactly once.
struct Operation {
  const char* name;
  FakeDriveRequestMatch decisive;  // the request the fault hits
  bool copyMoves;                  // the endpoint lacks the service move
  std::function<void(FaultFixture&, std::stop_token)> run;
  std::set<std::string> mayVanish;  // contents the operation may remove
  std::set<std::string> mayAppear;  // contents the operation may add
};

struct Fault {
  const char* name;
  // A function rather than a ready fault, because the test sets `match` on the result and moves it
  // into the endpoint, so each case needs its own.
  std::function<FakeDriveFault()> make;  // empty: cancel the request while the endpoint holds it
};

// The lambdas in operations() are not members of the fixture, so the protected helpers they call
// are made public here. etagOf dereferences the object unchecked: the key must exist in the
// bucket.
class FaultFixture : public WriteFixture {
 public:
  std::string etagOf(const std::string& key) { return drive.object(key)->etag; }
  using WriteFixture::engine;
  using WriteFixture::idOf;
  using WriteFixture::localFile;
};

// Tests refer to an entry by its index. Where an operation sends several requests, it has an entry
// for each moment worth breaking: the file move by copy appears twice, once failing at the copy
// and once at the delete.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> all{
      {"CreateFile", {"PUT", "/docs/new.txt", ""}, false,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->create({.parentId = "", .name = "new.txt"}, f.localFile("NEW"), {}, stop);
       },
       {}, {"NEW"}},
      {"CreateInParts", {"PUT", "/docs/big.bin", "partNumber"}, false,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->create({.parentId = "", .name = "big.bin"}, f.localFile(bigContents()), {}, stop);
       },
       {}, {bigContents()}},
      {"WriteContents", {"PUT", "/docs/a.txt", ""}, false,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->modify(f.idOf("a.txt"), f.etagOf("a.txt"), Change{.contents = f.localFile("A2")}, {}, stop);
       },
       {"A"}, {"A2"}},
      {"RenameByServiceMove", {"POST", "", "move"}, false,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->modify(f.idOf("a.txt"), std::nullopt, Change{.name = "b.txt"}, {}, stop);
       },
       {}, {}},
      {"MoveFileByCopy", {"PUT", "/docs/g/a.txt", ""}, true,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->modify(f.idOf("a.txt"), std::nullopt, Change{.parentId = f.idOf("g/")}, {}, stop);
       },
       {}, {}},
      {"MoveFileByCopyThenDelete", {"DELETE", "/docs/a.txt", ""}, true,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->modify(f.idOf("a.txt"), std::nullopt, Change{.parentId = f.idOf("g/")}, {}, stop);
       },
       {}, {}},
      {"MoveFolderByCopy", {"DELETE", "/docs/f/2.txt", ""}, true,
       [](FaultFixture& f, std::stop_token stop) {
         // The middle of three files. If its delete is answered with 500, f/1.txt has moved,
         // f/2.txt stands in both places and f/3.txt has not been copied, so the pending rename
         // has all three states to finish.
         f.engine->modify(f.idOf("f/"), std::nullopt, Change{.name = "h"}, {}, stop);
       },
       {}, {}},
      {"DeleteFile", {"DELETE", "/docs/a.txt", ""}, false,
       [](FaultFixture& f, std::stop_token stop) {
         f.engine->deleteItem(f.idOf("a.txt"), f.etagOf("a.txt"), false, stop);
       },
       {"A"}, {}},
      {"DeleteFolder", {"POST", "", "delete"}, false,
       [](FaultFixture& f, std::stop_token stop) { f.engine->deleteItem(f.idOf("f/"), std::nullopt, true, stop); },
       {"F1", "F2", "F3"}, {}},
  };
  return all;
}

const std::vector<Fault>& faults() {
  static const std::vector<Fault> all{
      {"Status500", [] { return FakeDriveFault::error(500, "InternalError"); }},
      {"Status503", [] { return FakeDriveFault::error(503, "SlowDown"); }},
      {"Status403", [] { return FakeDriveFault::error(403, "AccessDenied"); }},
      {"Status409", [] { return FakeDriveFault::error(409, "OperationAborted"); }},
      {"Dropped", [] { return FakeDriveFault::drop(); }},
      {"DroppedAfterApplying", [] { return FakeDriveFault::dropAfterApplying(); }},
      {"Cancelled", nullptr},
  };
  return all;
}

class DriveSyncWriteFaults : public FaultFixture, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  // The order matters: the base builds the engine that prime() uses, and the objects must be in
  // the bucket before the listing so that idOf finds their rows. The fault is added later, in the
  // test, so it cannot hit this listing.
  void SetUp() override {
    FaultFixture::SetUp();
    for (const auto& [key, content] : seed) drive.putObject(key, content);
    prime();
  }

  // Every content is different, so counting a content counts one file. No operation touches
  // g/x.txt: it gives g/ a row to move into and must survive every case.
  const std::map<std::string, std::string> seed{
      {"a.txt", "A"}, {"f/1.txt", "F1"}, {"f/2.txt", "F2"}, {"f/3.txt", "F3"}, {"g/x.txt", "GX"}};
};

TEST_P(DriveSyncWriteFaults, NothingIsLostOrDoubled) {
  const Operation& operation = operations()[std::get<0>(GetParam())];
  const Fault& fault = faults()[std::get<1>(GetParam())];
  if (operation.copyMoves)
    drive.configure([](FakeDriveSettings& s) { s.moveMode = testsupport::FakeMoveMode::methodNotAllowed; });

  if (fault.make) {
    FakeDriveFault injected = fault.make();
    injected.match = operation.decisive;
    drive.addFault(std::move(injected));
    try {
      operation.run(*this, {});
    } catch (const DriveSyncError&) {
      // Any outcome may be right; what matters is what the store and the bucket hold afterwards.
    }
  } else {
    // Shared by the test and the fault inside the endpoint: the test sees the request arrive and
    // later lets it go.
    auto hold = std::make_shared<testsupport::FakeDriveHold>();
    FakeDriveFault held = FakeDriveFault::holdAt(hold);
    held.match = operation.decisive;
    drive.addFault(std::move(held));
    // Declared before `running`, whose destructor waits for the task, so the stop source outlives
    // the thread that uses it by reference.
    std::stop_source cancel;
    auto running = std::async(std::launch::async, [&] {
      try {
        operation.run(*this, cancel.get_token());
      } catch (const DriveSyncError&) {
      }
    });
    // Without this wait the stop could come before the decisive request was sent, and the case
    // would not cancel it in flight.
    ASSERT_TRUE(hold->waitForArrivals(1));
    cancel.request_stop();
    running.wait_for(2s);  // a request ends at once, a rename dispatch at its next step
    // The first wait is not checked, since a rename may need this answer before it reaches a step
    // where it sees the stop. After the release every operation has to end, and the checks below
    // must not run while it still writes.
    hold->release();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  }

  // The fault is gone: renames left pending are carried out, then the bucket is listed again.
  drive.clearFaults();
  // Not wrapped in a try: with the faults cleared, a rename that still fails fails the test.
  for (const auto& rename : state->pendingRenames())
    engine->dispatch(rename, DriveItemMapper::isFolderPath(rename.to), {}, {});
  EXPECT_TRUE(state->pendingRenames().empty());
  prime();

  EXPECT_EQ(storedFiles(), bucketFiles());
  std::multiset<std::string> contents;
  // A multiset, since a set would hide a content stored under two keys.
  for (const std::string& key : bucketFiles()) contents.insert(contentAt(key));
  for (const auto& [key, content] : seed) {
    if (operation.mayVanish.contains(content)) continue;
    EXPECT_EQ(contents.count(content), 1u) << key << " lost or doubled";
  }
  for (const std::string& content : operation.mayVanish) EXPECT_LE(contents.count(content), 1u);
  for (const std::string& content : operation.mayAppear) EXPECT_LE(contents.count(content), 1u);
  // Catches contents that no list names, such as a partly written file. After a successful
  // CreateFile, five seeds and one "NEW" make 6, the size of the bucket. This holds only while no
  // mayAppear content equals a seed's, or it would be counted twice.
  std::size_t known = 0;
  for (const auto& [key, content] : seed) known += contents.count(content);
  for (const std::string& content : operation.mayAppear) known += contents.count(content);
  EXPECT_EQ(known, contents.size()) << "the bucket holds something no operation made";
}

// Gives names such as "CreateFile_Status500". GoogleTest accepts only letters, digits and
// underscores here and needs each name to be unique, so names in both tables must keep to that.
std::string caseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  return std::string(operations()[std::get<0>(info.param)].name) + "_" + faults()[std::get<1>(info.param)].name;
}

// Crosses 9 operations with 7 faults, 63 cases. The ranges come from the table sizes, so a new
// entry is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(EveryWrite, DriveSyncWriteFaults,
                         ::testing::Combine(::testing::Range(0, int(operations().size())),
                                            ::testing::Range(0, int(faults().size()))),
                         caseName);

}  // namespace
}  // namespace VabeKit::writetest
