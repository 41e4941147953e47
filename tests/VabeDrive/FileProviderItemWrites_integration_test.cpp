#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ExtensionTesting.h"
#include "VabeDrive/FileProviderExtension.h"
#include "VabeKit/model/DriveSyncState.h"
#include "platform/fileprovider/FileProviderItemTemplate.h"
#include "support/FakeDriveEndpoint.h"

// Create, modify and delete end to end: the extension builds its engine from
// the container files, and the engine writes to the fake Drive endpoint.

using namespace VabeDrive;
using namespace testsupport;
using namespace std::chrono_literals;
using platform::FileProviderItemTemplate;
using platform::UniformType;
namespace Field = platform::FileProviderItemField;
using Item = platform::FileProviderReplicatedExtension::Item;

namespace {

constexpr platform::FileProviderCreateItemOptions mayExist = platform::FileProviderCreateItemOption::mayAlreadyExist;

// What a request's completion was given, with the progress's counts at that moment.
struct Answer {
  Item item;
  bool fetch = false;
  std::exception_ptr error;
  std::int64_t total = -1, completed = -1;  // at completion
  bool beforeReturn = false;                // the completion ran before the request returned
};

// One request: its progress, and its answer once the completion has run.
struct Request {
  std::shared_ptr<platform::Progress> progress;
  std::shared_future<Answer> answer;
  std::shared_ptr<std::atomic<int>> calls;
};

// Hands a completion the progress of its own request, which the request
// returns only after it has started the task that may already be completing.
class Recorder {
 public:
  Recorder() : calls_(std::make_shared<std::atomic<int>>(0)) {}

  void record(Answer answer) {
    if (++*calls_ != 1) return;  // counted; the test checks that it stays at one
    answer.beforeReturn = std::this_thread::get_id() == caller_;
    if (!answer.beforeReturn && progressSet_.wait_for(20s) == std::future_status::ready) {
      auto progress = progressSet_.get();
      answer.total = progress->totalUnitCount();
      answer.completed = progress->completedUnitCount();
    }
    outcome_.set_value(std::move(answer));
  }

  Request returned(std::shared_ptr<platform::Progress> progress) {
    progressPromise_.set_value(progress);
    return {std::move(progress), outcome_.get_future().share(), calls_};
  }

 private:
  std::thread::id caller_ = std::this_thread::get_id();
  std::promise<std::shared_ptr<platform::Progress>> progressPromise_;
  std::shared_future<std::shared_ptr<platform::Progress>> progressSet_ = progressPromise_.get_future().share();
  std::promise<Answer> outcome_;
  std::shared_ptr<std::atomic<int>> calls_;
};

class ItemWrites : public ::testing::Test {
 protected:
  // Lists the bucket into the store and gives the stored item at `path`.
  std::shared_ptr<const FileProviderItem> stored(const std::string& path) {
    auto engine = domain->extension->engine();
    if (!engine->state()->itemWithPath(path)) engine->workingSetAfter(std::nullopt, 500, {});
    auto item = engine->state()->itemWithPath(path);
    EXPECT_TRUE(item) << path;
    return item ? FileProviderItem::make(*item) : nullptr;
  }

  static FileProviderItemTemplate fileTemplate(std::string name, std::optional<std::int64_t> size,
                                               std::string parent = platform::FileProviderContainer::root) {
    FileProviderItemTemplate item;
    item.identifier = "new:" + name;
    item.parent = std::move(parent);
    item.name = std::move(name);
    item.size = size;
    return item;
  }

  // The system's view of `item` after a change: the new name and parent.
  static FileProviderItemTemplate changed(const FileProviderItem& item, std::string name, std::string parent) {
    FileProviderItemTemplate copy;
    copy.identifier = item.itemIdentifier();
    copy.parent = std::move(parent);
    copy.name = std::move(name);
    copy.type = item.contentType();
    copy.size = item.documentSize();
    copy.version = item.itemVersion();
    return copy;
  }

  Request create(const platform::FileProviderItemProtocol& item, std::optional<std::filesystem::path> contents,
                 platform::FileProviderCreateItemOptions options = 0) {
    auto recorder = std::make_shared<Recorder>();
    auto progress = domain->extension->createItemBasedOn(
        item, Field::contents | Field::filename, contents, options, {},
        [recorder](Item answer, platform::FileProviderItemFields left, bool fetch, std::exception_ptr error) {
          EXPECT_EQ(left, 0u);
          recorder->record({answer, fetch, error});
        });
    return recorder->returned(progress);
  }

  Request modify(const platform::FileProviderItemProtocol& item, const platform::FileProviderItemVersion& base,
                 platform::FileProviderItemFields fields, std::optional<std::filesystem::path> contents = {}) {
    auto recorder = std::make_shared<Recorder>();
    auto progress = domain->extension->modifyItem(
        item, base, fields, contents, 0, {},
        [recorder](Item answer, platform::FileProviderItemFields left, bool fetch, std::exception_ptr error) {
          EXPECT_EQ(left, 0u);
          recorder->record({answer, fetch, error});
        });
    return recorder->returned(progress);
  }

  Request remove(const std::string& identifier, const platform::FileProviderItemVersion& base,
                 platform::FileProviderDeleteItemOptions options = 0) {
    auto recorder = std::make_shared<Recorder>();
    auto progress = domain->extension->deleteItem(
        identifier, base, options, {}, [recorder](std::exception_ptr error) { recorder->record({nullptr, false, error}); });
    return recorder->returned(progress);
  }

  Request fetch(const std::string& identifier) {
    auto recorder = std::make_shared<Recorder>();
    auto progress = domain->extension->fetchContentsFor(
        identifier, std::nullopt, {},
        [recorder](auto, Item item, std::exception_ptr error) { recorder->record({item, false, error}); });
    return recorder->returned(progress);
  }

  // Waits for the answer and for the request's task to end (signals come last).
  Answer settled(const Request& request) {
    EXPECT_EQ(request.answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(domain->extension->waitForTasks(30s));
    EXPECT_EQ(request.calls->load(), 1);
    return request.answer.get();
  }

  std::size_t signalCount() const { return domain->manager->signals().size(); }

  FakeDriveEndpoint drive;
  std::unique_ptr<ExtensionDomain> domain = std::make_unique<ExtensionDomain>(
      ExtensionSetup{.endpoint = drive.endpoint(), .credentials = drive.credentials()});
};

bool isUserCancelled(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const platform::PlatformError& platformError) {
    return platformError.domain() == platform::ErrorDomain::cocoa &&
           platformError.code() == platform::userCancelledCode;
  } catch (...) {
  }
  return false;
}

TEST_F(ItemWrites, EachRequestShowsItsTotalAndEndsComplete) {
  drive.putObject("old.txt", "twelve bytes");
  drive.putObject("gone.txt", "x");
  const auto old = stored("old.txt");
  const auto gone = stored("gone.txt");
  const auto twelve = domain->folder.write("twelve.txt", "twelve bytes");
  const auto twenty = domain->folder.write("twenty.txt", "twenty bytes, really");
  auto folder = fileTemplate("new folder", 4096);
  folder.type = UniformType::folder();
  auto untyped = changed(*old, "old.txt", platform::FileProviderContainer::root);
  untyped.size.reset();

  struct Case {
    std::string name;
    std::function<Request()> request;
    std::int64_t totalAtReturn;
    std::int64_t totalAtCompletion, completedAtCompletion;
    std::int64_t finalTotal, finalCompleted;
  };
  const Case cases[] = {
      // The template's size is the total; the bytes sent are the completed count.
      {"create with a size", [&] { return create(fileTemplate("a.txt", 12), twelve); }, 12, 12, 12, 12, 12},
      // Without one the total stays one unit; the bytes sent still show until the end.
      {"create without a size", [&] { return create(fileTemplate("b.txt", std::nullopt), twelve); }, 1, 1, 12, 1, 1},
      {"create a folder", [&] { return create(folder, twelve); }, 4096, 4096, 0, 4096, 4096},
      // The engine's counts of done and in all replace the total the item gave.
      {"modify contents", [&] { return modify(untyped, *old->itemVersion(), Field::contents, twenty); }, 1, 20, 20,
       20, 20},
      {"rename", [&] { return modify(changed(*old, "renamed.txt", platform::FileProviderContainer::root),
                                     *old->itemVersion(), Field::filename); },
       12, 12, 12, 12, 12},
      {"delete", [&] { return remove(gone->itemIdentifier(), *gone->itemVersion()); }, 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.request();
    EXPECT_EQ(request.progress->totalUnitCount(), c.totalAtReturn);
    auto answer = settled(request);
    EXPECT_FALSE(answer.error) << platform::localizedDescriptionOf(answer.error);
    EXPECT_FALSE(answer.beforeReturn);
    EXPECT_EQ(answer.total, c.totalAtCompletion);
    EXPECT_EQ(answer.completed, c.completedAtCompletion);
    EXPECT_EQ(request.progress->totalUnitCount(), c.finalTotal);
    EXPECT_EQ(request.progress->completedUnitCount(), c.finalCompleted);
  }
  EXPECT_EQ(drive.object("a.txt")->content, "twelve bytes");
  EXPECT_EQ(drive.object("renamed.txt")->content, "twenty bytes, really");
  EXPECT_FALSE(drive.object("gone.txt"));
  // A new folder stays a row of the store until a file lies beneath it.
  EXPECT_TRUE(domain->extension->engine()->state()->itemWithPath("new folder/"));
  EXPECT_TRUE(drive.keys("new folder").empty());
}

TEST_F(ItemWrites, CancellingTheProgressCancelsTheRequest) {
  drive.putObject("edit.txt", "before");
  drive.putObject("keep.txt", "stays");
  const auto edit = stored("edit.txt");
  const auto keep = stored("keep.txt");
  const auto contents = domain->folder.write("after.txt", "after");
  auto edited = changed(*edit, "edit.txt", platform::FileProviderContainer::root);

  struct Case {
    std::string name;
    FakeDriveRequestMatch held;
    std::function<Request()> request;
  };
  const Case cases[] = {
      {"create", {"PUT", "/docs/new.txt"}, [&] { return create(fileTemplate("new.txt", 5), contents); }},
      {"modify", {"PUT", "/docs/edit.txt"}, [&] { return modify(edited, *edit->itemVersion(), Field::contents, contents); }},
      {"delete", {"HEAD", "/docs/keep.txt"}, [&] { return remove(keep->itemIdentifier(), *keep->itemVersion()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hold = std::make_shared<FakeDriveHold>();
    auto fault = FakeDriveFault::holdAt(hold);
    fault.match = c.held;
    drive.addFault(fault);
    auto request = c.request();
    ASSERT_TRUE(hold->waitForArrivals(1));
    request.progress->cancel();
    EXPECT_EQ(request.answer.wait_for(30s), std::future_status::ready);
    hold->release();
    auto answer = settled(request);
    EXPECT_TRUE(isUserCancelled(answer.error)) << platform::localizedDescriptionOf(answer.error);
    EXPECT_EQ(answer.item, nullptr);
    drive.clearFaults();
  }
  // The held check never let the deletion go out.
  EXPECT_TRUE(drive.object("keep.txt"));
  EXPECT_EQ(drive.countRequests({"DELETE"}), 0u);
}

TEST_F(ItemWrites, TheWorkingSetIsSignalledAfterEveryWriteAndAfterASuccessfulFetchOnly) {
  drive.putObject("docs/a.txt", "a");
  drive.putObject("docs/b.txt", "b");
  drive.putObject("full/c.txt", "c");
  const auto a = stored("docs/a.txt");
  const auto b = stored("docs/b.txt");
  const auto full = stored("full/");
  const auto contents = domain->folder.write("n.txt", "new");

  // A create of a new file marks nothing pending: no signal while nothing is pending.
  settled(create(fileTemplate("quiet.txt", 3), contents));
  EXPECT_EQ(signalCount(), 0u);

  domain->extension->engine()->state()->markPending({{"file:waiting"}});
  FileProviderItemTemplate missing = fileTemplate("x.txt", 1);
  missing.identifier = "file:never-stored";

  struct Case {
    std::string name;
    std::function<Request()> request;
    bool fails;
    std::size_t signals;
  };
  const Case cases[] = {
      {"lookup", [&] {
         auto recorder = std::make_shared<Recorder>();
         auto progress = domain->extension->itemFor(a->itemIdentifier(), {}, [recorder](Item item, std::exception_ptr e) {
           recorder->record({item, false, e});
         });
         return recorder->returned(progress);
       }, false, 0},
      {"fetch", [&] { return fetch(a->itemIdentifier()); }, false, 1},
      {"failed fetch", [&] { return fetch("file:never-stored"); }, true, 0},
      {"re-import", [&] { return create(fileTemplate("a.txt", 1, "dir:docs/"), std::nullopt, mayExist); }, false, 0},
      {"create", [&] { return create(fileTemplate("c.txt", 3, "dir:docs/"), contents); }, false, 1},
      {"failed create", [&] { return create(fileTemplate("c.txt", 3, "dir:nowhere/"), contents); }, true, 1},
      {"modify", [&] { return modify(changed(*b, "b2.txt", "dir:docs/"), *b->itemVersion(), Field::filename); }, false,
       1},
      {"failed modify", [&] { return modify(missing, {}, Field::filename); }, true, 1},
      {"delete", [&] { return remove(a->itemIdentifier(), *a->itemVersion()); }, false, 1},
      {"failed delete", [&] { return remove(full->itemIdentifier(), *full->itemVersion()); }, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = signalCount();
    auto answer = settled(c.request());
    EXPECT_EQ(answer.error != nullptr, c.fails) << platform::localizedDescriptionOf(answer.error);
    EXPECT_EQ(signalCount() - before, c.signals);
  }
  for (const auto& signal : domain->manager->signals()) EXPECT_EQ(signal, platform::FileProviderContainer::workingSet);
}

TEST_F(ItemWrites, AReimportIsAnsweredBeforeTheRequestReturns) {
  drive.putObject("docs/a.txt", "a");
  stored("docs/a.txt");
  drive.clearRequests();
  struct Case {
    std::string name;
    std::string parent;
    std::optional<std::string> found;  // the identifier answered, if any
  };
  const Case cases[] = {
      {"stored", "dir:docs/", "file:docs/a.txt"},
      {"free path", platform::FileProviderContainer::root, std::nullopt},
      {"unknown parent", "dir:nowhere/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = create(fileTemplate("a.txt", 1, c.parent), std::nullopt, mayExist);
    ASSERT_EQ(request.answer.wait_for(0s), std::future_status::ready);
    auto answer = request.answer.get();
    EXPECT_TRUE(answer.beforeReturn);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.item ? std::optional(answer.item->itemIdentifier()) : std::nullopt, c.found);
    EXPECT_EQ(answer.fetch, c.found.has_value());
    EXPECT_EQ(request.progress->totalUnitCount(), 1);
    EXPECT_EQ(request.progress->completedUnitCount(), 1);
  }
  EXPECT_TRUE(drive.requests().empty());
}

TEST_F(ItemWrites, ACreateThatMayExistTakesOverTheSameItemAndKeepsDifferentBytesBeside) {
  drive.putObject("same.txt", "same bytes");
  drive.putObject("other.txt", "server bytes");
  drive.putObject("shelf/x.txt", "x");
  stored("same.txt");
  const auto same = domain->folder.write("same.txt", "same bytes");
  const auto other = domain->folder.write("other.txt", "local bytes");

  auto adopted = settled(create(fileTemplate("same.txt", 10), same, mayExist));
  ASSERT_FALSE(adopted.error) << platform::localizedDescriptionOf(adopted.error);
  EXPECT_EQ(adopted.item->itemIdentifier(), "file:same.txt");
  EXPECT_FALSE(adopted.fetch);

  auto copied = settled(create(fileTemplate("other.txt", 11), other, mayExist));
  ASSERT_FALSE(copied.error) << platform::localizedDescriptionOf(copied.error);
  EXPECT_EQ(copied.item->itemIdentifier(), "file:other.txt");
  EXPECT_TRUE(copied.fetch);
  EXPECT_EQ(drive.object("other.txt")->content, "server bytes");
  EXPECT_EQ(drive.objectCount(), 4u);  // the local bytes went up as a conflict copy

  // A file asked for where a folder holds the name is a collision naming the folder.
  auto refused = settled(create(fileTemplate("shelf", 1), same, mayExist));
  EXPECT_EQ(fileProviderCode(refused.error), -1001);
  try {
    std::rethrow_exception(refused.error);
  } catch (const platform::PlatformError& error) {
    ASSERT_TRUE(error.collidingItem());
    EXPECT_EQ(error.collidingItem()->itemIdentifier(), "dir:shelf/");
  }
}

TEST_F(ItemWrites, ARejectedKeyDropsTheEngineWhichIsBuiltAgainAtOnceToSignal) {
  domain = nullptr;
  domain = std::make_unique<ExtensionDomain>(
      ExtensionSetup{.endpoint = drive.endpoint(), .credentials = {"fake-drive-key", "wrong-secret"}});
  auto before = domain->extension->engine();
  before->state()->markPending({{"file:waiting"}});
  const auto contents = domain->folder.write("a.txt", "abc");

  auto answer = settled(create(fileTemplate("a.txt", 3), contents));
  EXPECT_EQ(fileProviderCode(answer.error), -1000);
  EXPECT_EQ(answer.item, nullptr);
  // The failure path built the engine anew from the container files to signal.
  EXPECT_EQ(signalCount(), 1u);
  auto after = domain->extension->engine();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->state()->itemWithPath("a.txt"), std::nullopt);
}

}  // namespace
