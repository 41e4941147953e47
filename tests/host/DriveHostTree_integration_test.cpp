/*
 * Puts local trees with `put -r` into a fake Drive endpoint and checks three things against each
 * other: the objects stored, the report printed and the exit status. The fixture gives each test
 * its own endpoint, folder and domain. The interrupt tests park uploads at the endpoint with a
 * FakeDriveHold, wait until the expected number has arrived, interrupt, take the result and only
 * then release the hold; released earlier, the uploads could finish and hide a cancel that did not
 * work. The last test starts the built program, so that real signals reach it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "VabeDrive/FileProviderExtension.h"
#include "support/ChildProcess.h"
#include "support/FakeDriveEndpoint.h"
#include "support/HostDomain.h"
#include "support/HostProcesses.h"
#include "support/TemporaryFolder.h"

// `put -r` against the fake Drive endpoint: a local folder tree put in one call.

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class HostTreePut : public ::testing::Test {
 protected:
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // Writes the files under `local/` in the temporary folder; gives the tree's path.
  fs::path localTree(const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) folder.write("local/" + name, bytes);
    return folder / "local";
  }

  // Every object under `prefix`, by its key below it.
  std::map<std::string, std::string> stored(const std::string& prefix) {
    std::map<std::string, std::string> contents;
    // With the prefix "up/tree/", 8 characters, "up/tree/sub/b.txt" becomes "sub/b.txt". The
    // prefix must end in a slash, or the keys keep one in front and do not match the names given
    // to localTree.
    for (const auto& object : drive.objects(prefix)) contents[object.key.substr(prefix.size())] = object.content;
    return contents;
  }

  // The order matters: `domain` is built from the endpoint and the folder, so both are declared
  // before it and outlive it.
  FakeDriveEndpoint drive;
  TemporaryFolder folder;
  HostDomain domain{drive.endpoint(), drive.credentials(), folder.path()};
};

TEST_F(HostTreePut, ANestedTreeArrivesCompleteAndByteIdentical) {
  std::string binary(300 * 1024, '\0');
  // The first term repeats every 256 bytes and the second shifts the pattern every 997, so a block
  // sent twice or out of place is likely to show in the comparison. The bytes include NULs, which
  // text handling would cut at.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 + i / 997);
  std::map<std::string, std::string> files{
      {"a.txt", "alpha"},          {"binary.bin", binary},
      {"empty.txt", ""},           {"sub/b.txt", "beta"},
      {"sub/deeper/c.txt", "gamma"}, {"Fotos \xC3\xA9t\xC3\xA9/d.txt", "delta"},
  };
  // More files in one folder than the host sends at once.
  for (int i = 0; i < 25; ++i) files["many/" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
  const fs::path local = localTree(files);
  fs::create_directories(local / "empty folder");
  fs::create_symlink(local / "a.txt", local / "link.txt");
  fs::create_directory_symlink(local / "sub", local / "linked folder");
  // Opening a pipe that has no writer blocks, so a put that tried to read this one would hang
  // instead of skipping it.
  ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);

  auto put = domain.run({"put", "-r", local.string(), "up/tree"});
  ASSERT_EQ(put.status, 0) << put.out << put.err;
  // The maps are compared whole, so an extra object fails this as well: a marker for the empty
  // folder, or files reached through a link.
  EXPECT_EQ(stored("up/tree/"), files);
  EXPECT_TRUE(has(put.out, "put " + local.string() + " -> up/tree/")) << put.out;
  EXPECT_TRUE(has(put.out, "skipped  " + (local / "link.txt").string() + ": a symbolic link, not followed")) << put.out;
  EXPECT_TRUE(has(put.out, "skipped  " + (local / "linked folder").string() + ": a symbolic link")) << put.out;
  EXPECT_TRUE(has(put.out, "skipped  " + (local / "pipe").string() + ": not a regular file or folder")) << put.out;
  std::size_t bytes = 0;
  for (const auto& [name, contents] : files) bytes += contents.size();
  // 31 files are the six named ones and the 25 in many/. Six folders are sub, sub/deeper, the
  // Fotos one, many, the empty one and one for the destination. The three skipped are the two
  // links and the pipe.
  EXPECT_TRUE(has(put.out, "done: 31 files created, 0 updated (" + std::to_string(bytes) +
                               " bytes); 6 folders created (1 of them a row on this Mac until a file lies beneath it), "
                               "0 already there; 3 skipped"))
      << put.out;

  // The empty folder is kept on this side, as the system keeps it, and lists as one.
  auto list = domain.run({"list", "up/tree"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(has(list.out, "empty folder/")) << list.out;
  EXPECT_TRUE(has(list.out, "many/")) << list.out;
}

TEST_F(HostTreePut, ANameTheDriveRefusesIsReportedWhileTheRestArrive) {
  // Five entries fail and two files arrive. The folder with a backslash and the package Tool.app
  // each count as one failure under their own name, not under that of the file inside.
  const fs::path local = localTree({{"first.txt", "1"},
                                    {"back\\slash.txt", "refused here"},
                                    {"ends with a space ", "refused here"},
                                    {"bad\\folder/inside.txt", "never put"},
                                    {"denied.txt", "refused by the Drive"},
                                    {"Tool.app/Contents/Info.plist", "a package"},
                                    {"ok/last.txt", "2"}});
  // repeat(0) keeps the fault on after its first match, so a retried PUT is refused again.
  drive.addFault(FakeDriveFault::error(403, "AccessDenied", "Access Denied").on("PUT", "/docs/t/denied.txt").repeat(0));

  auto put = domain.run({"put", "-r", local.string(), "t"});
  EXPECT_EQ(put.status, 1);
  EXPECT_EQ(stored("t/"), (std::map<std::string, std::string>{{"first.txt", "1"}, {"ok/last.txt", "2"}}));
  for (const std::string failed : {"t/back\\slash.txt: ", "t/ends with a space : ", "t/bad\\folder/: ",
                                   "t/denied.txt: ", "t/Tool.app: "}) {
    EXPECT_TRUE(has(put.out, "  failed   " + failed)) << failed << "\n" << put.out;
  }
  // The two bytes are "1" and "2"; the two folders are t itself and ok.
  EXPECT_TRUE(has(put.out, "done: 2 files created, 0 updated (2 bytes); 2 folders created, 0 already there; 5 failed"))
      << put.out;
  EXPECT_TRUE(has(put.err, "put: 5 items could not be put; everything else is on the Drive")) << put.err;

  auto missing = domain.run({"put", "-r", (folder / "nothing").string(), "t"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "no local folder at")) << missing.err;
}

TEST_F(HostTreePut, ExistingItemsAreHandledAsPutHandlesThem) {
  // One object for each case: a file to overwrite, a neighbour to leave alone, a file where a
  // folder comes and a folder where a file comes.
  drive.putObject("t/a.txt", "old a");
  drive.putObject("t/sub/kept.txt", "kept");
  drive.putObject("t/clash", "a file where a folder comes");
  drive.putObject("t/dir/inside.txt", "a folder where a file comes");
  const fs::path local = localTree({{"a.txt", "new a"},
                                    {"sub/added.txt", "added"},
                                    {"clash/never.txt", "never put"},
                                    {"dir", "never put"}});

  // "DIR/.": what the folder holds goes into t itself, as cp -r takes it.
  auto put = domain.run({"put", "-r", (local / ".").string(), "t"});
  EXPECT_EQ(put.status, 1) << put.err;
  // A put only adds and overwrites: kept.txt, which the local tree lacks, stays, and so do both
  // items whose kind clashes.
  EXPECT_EQ(stored("t/"), (std::map<std::string, std::string>{{"a.txt", "new a"},
                                                              {"clash", "a file where a folder comes"},
                                                              {"dir/inside.txt", "a folder where a file comes"},
                                                              {"sub/added.txt", "added"},
                                                              {"sub/kept.txt", "kept"}}));
  EXPECT_TRUE(has(put.out, "failed   t/clash: a file holds that name on the Drive")) << put.out;
  EXPECT_TRUE(has(put.out, "failed   t/dir: a folder holds that name on the Drive")) << put.out;
  // Ten bytes are "new a" and "added", five each. The folders already there are t and sub; clash
  // is counted as failed, not as a folder.
  EXPECT_TRUE(has(put.out, "done: 1 file created, 1 updated (10 bytes); 0 folders created, 2 already there; 2 failed"))
      << put.out;

  // Again, over what is there now: the files get their contents once more, as `put` gives them.
  fs::remove_all(local / "clash");
  // With both clashes gone from the local tree, nothing is left to fail and the second run can end
  // with 0.
  fs::remove(local / "dir");
  auto again = domain.run({"put", "-r", (local / ".").string(), "t"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(has(again.out, "done: 0 files created, 2 updated")) << again.out;

  // A file given to put -r is put as put puts it.
  auto single = domain.run({"put", "-r", (local / "a.txt").string(), "t/single.txt"});
  ASSERT_EQ(single.status, 0) << single.err;
  // The last argument names the file itself here, not a folder to put it into.
  EXPECT_EQ(drive.object("t/single.txt")->content, "new a");
}

TEST_F(HostTreePut, AnInterruptCancelsWhatIsInFlight) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["f" + std::to_string(100 + i) + ".txt"] = "bytes";
  const fs::path local = localTree(files);
  auto hold = std::make_shared<FakeDriveHold>();
  drive.addFault(FakeDriveFault::holdAt(hold).on("PUT").repeat(0));

  std::stop_source interrupt;
  auto put = std::async(std::launch::async,
                        [&] { return domain.run({"put", "-r", local.string(), "t"}, interrupt.get_token()); });
  // A few at a time, and no more.
  ASSERT_TRUE(hold->waitForArrivals(8, std::chrono::seconds(60)));
  // The ninth upload must stay away while eight are held. This can only be shown by waiting, so
  // the wait is kept short.
  EXPECT_FALSE(hold->waitForArrivals(9, std::chrono::milliseconds(300)));
  interrupt.request_stop();
  // Taken while the uploads are still held, so no answer from the endpoint can have ended the
  // call.
  auto result = put.get();
  hold->release();
  // 130 is 128 plus 2, the number of SIGINT, as shells report it.
  EXPECT_EQ(result.status, 130) << result.out << result.err;
  EXPECT_TRUE(has(result.out, "done: 0 files created")) << result.out;
  EXPECT_TRUE(has(result.err,
                  "put: interrupted: the 8 uploads in flight were cancelled, and 32 items listed as not put were "
                  "not started\n"))
      << result.err;
  // Still eight after the release: none of the other 32 files was started on the way out.
  EXPECT_EQ(hold->arrivals(), 8u);
}

TEST_F(HostTreePut, CtrlCAndSigtermCancelTheLastUploadsInFlightAtOnce) {
  const char* buildDir = std::getenv("VABE_BUILD_DIR");
  if (!buildDir) GTEST_SKIP() << "VABE_BUILD_DIR is not set (run through ctest)";
  // Fewer files than go at once, so that every one has started when the signal
  // comes; one of more than a part, so that an unfinished multipart upload is in flight.
  std::map<std::string, std::string> small;
  for (int i = 0; i < 5; ++i) small["s" + std::to_string(i) + ".txt"] = "small";
  const fs::path local = localTree(small);
  { std::ofstream(local / "big.bin").put('x'); }
  // Growing the file by its size alone gives one full part and one byte more without writing the
  // contents.
  fs::resize_file(local / "big.bin", VabeDrive::FileProviderExtension::partSize + 1);

  struct Case {
    int signal;
    int status;
    std::string target;
  };
  // The statuses are 128 plus the signal: 2 gives 130, 15 gives 143. Each case has its own target,
  // so a request left over from the first does not match the second's fault and is not counted as
  // an arrival.
  for (const Case& c : {Case{SIGINT, 130, "t-int"}, Case{SIGTERM, 143, "t-term"}}) {
    SCOPED_TRACE(c.target);
    auto hold = std::make_shared<FakeDriveHold>();
    drive.clearFaults();
    drive.addFault(FakeDriveFault::holdAt(hold).on("PUT", "/docs/" + c.target + "/*").repeat(0));
    auto argv = domain.arguments({"put", "-r", local.string(), c.target}, {"--timeout", signalledCallTimeout});
    argv.insert(argv.begin(), std::string(buildDir) + "/vabe-drive-host");
    // Set by the thread that runs the program and read by this one. The arrivals are awaited
    // before the kill, as a pid still at 0 would send the signal to the test's own process group.
    std::atomic<int> pid{0};
    auto call = std::async(std::launch::async, [&] {
      auto result = runProgram(argv, "", {.started = [&](int started) { pid = started; }});
      return std::make_pair(result, std::chrono::steady_clock::now());
    });
    // Every upload in flight: the five small ones and the big one's first part.
    ASSERT_TRUE(hold->waitForArrivals(6, std::chrono::seconds(120)));
    // Read before the signal goes out, while the end is read in the other thread as soon as the
    // program returns, so the span covers the whole shutdown.
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid.load(), c.signal);
    const auto [result, ended] = call.get();
    hold->release();

    EXPECT_EQ(result.exitCode, c.status) << result.output << result.errors;
    EXPECT_LT(ended - signalled, endsAfterASignalWithin) << "the uploads went on after the signal";
    EXPECT_TRUE(drive.openUploads().empty());
    // The endpoint is shared by both cases and its list of aborted uploads grows: one after
    // SIGINT, two after SIGTERM.
    EXPECT_EQ(drive.abortedUploads().size(), 1u + (c.signal == SIGTERM ? 1u : 0u));
    // A part of the big one makes no file; the small ones had gone whole, and the Drive holds them unanswered.
    EXPECT_TRUE(has(result.output, "  cancelled " + c.target + "/big.bin\n")) << result.output;
    EXPECT_TRUE(has(result.output, "  unknown  " + c.target + "/s0.txt: cancelled after it had gone out in full"))
        << result.output;
    EXPECT_TRUE(has(result.output, "done: 0 files created")) << result.output;
    // Six in flight are the five small files and the first part of big.bin. Only the small ones
    // had gone out in full, so they are the five whose outcome is unknown.
    EXPECT_TRUE(has(result.errors,
                    "put: interrupted: the 6 uploads in flight were cancelled, 5 after they had gone out in full, so "
                    "the Drive may hold them; nothing was left to start\n"))
        << result.errors;
  }
}

}  // namespace
