// vabe-drive-demo: what a user does, over a fake service and a fake Drive on
// 127.0.0.1. The app (vabe-app's code) signs in and turns Drive in Finder on: a
// Drive key is minted, the container files are written and the bucket's domain
// registered. The system (vabe-drive-host's code) then lists the Drive, opens a
// file, creates, edits, renames, moves and deletes, and follows the change
// batches. Last the app turns Drive in Finder off: the key is revoked, the files
// go, and the Drive refuses the old key.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <sstream>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "app/AppCommand.h"
#include "demo/SampleDrive.h"
#include "host/DriveHost.h"
#include "host/HostCommand.h"
#include "platform/posix/InterruptWatch.h"
#include "platform/system/Workspace.h"
#include "support/FakeBrowser.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A signal handler may portably write little more than this type, so it sets the flag and the
// ordinary code acts on it between steps.
volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// The host program beside this one, as the user would type it from here.
fs::path hostProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the bare name is left for the shell to look up.
  const fs::path host = error ? fs::path("vabe-drive-host") : self.parent_path() / "vabe-drive-host";
  // Shortens the path to one relative to the working directory: for a program in /opt/vabe/bin
  // started from /opt/vabe this gives bin/vabe-drive-host. If that fails, the unshortened path is
  // used.
  const fs::path shorter = fs::proximate(host, error);
  return error ? host : shorter;
}

// Plays the steps in order against one SampleDrive, which it borrows and which must outlive it.
// Steps build on each other's files: a file put in one is edited, renamed, moved and deleted in
// the next ones. Failures are gathered in failed_ and do not end the run, except that nothing
// after turn-on can happen without host_.
class Demo {
 public:
  Demo(demo::SampleDrive& sample, std::ostream& out) : sample_(sample), out_(out) {
    // vabe-app talks to the fake service; its browser follows the sign-in's redirects.
    const auto environment = sample.service().environment();
    // The app's code runs inside this process and gets the fake service's addresses from its
    // environment. The final 1 replaces a value the shell may have set already, so the demo does
    // not go to another service.
    setenv("QM_API_URL", environment.apiUrl.c_str(), 1);
    setenv("QM_APP_URL", environment.appUrl.c_str(), 1);
    setenv("QM_WORKOS_API_URL", environment.workosApiUrl.c_str(), 1);
    setenv("QM_WORKOS_CLIENT_ID", environment.workosClientId.c_str(), 1);
    setenv("QM_CONFIG_DIR", sample.configFolder().c_str(), 1);
    platform::WorkspaceStandIn::useOpener(browser_.opener());
  }
  // The opener is set for the whole process, so it is put back before browser_ is destroyed with
  // the other members.
  ~Demo() { platform::WorkspaceStandIn::useStandard(); }

  // step() catches what a step throws, so this carries on after a failed step; after Ctrl-C the
  // remaining calls of step() return at once.
  void run() {
    introduce();
    step("Sign in to Quillmere", [&] { app({"sign", "in"}); });
    step("Turn Drive in Finder on", [&] {
      app({"drive", "on"});
      const VabeKit::DriveDomainFiles files(sample_.container(), demo::SampleDrive::org);
      // Reads back what the app has just written, so the step fails here if turning on left no
      // configuration.
      const auto config = VabeKit::DriveDomainConfig::loadFrom(files.config());
      if (!config) throw std::runtime_error("turning on wrote no domain.json");
      // Kept in memory because turning off removes the files, and oldKeyRefused() needs the key
      // after that.
      mintedKey_ = VabeKit::DriveFileCredentialStore(sample_.container()).load(demo::SampleDrive::org);
      out_ << "  Quillmere made the Drive key " << config->accessKeyId << " for " << demo::SampleDrive::userEmail
           << "; Vabe left it for Finder in domain.json and credential.json in " << files.directory.string() << "/\n";
      hostCommand("domains");
      // Made here and not in the constructor, since the domain and its files exist once the app
      // has turned the Drive on.
      host_.emplace(host::DriveHostSettings{.domain = sample_.domain(), .containers = sample_.containers(), .pageSize = 25,
                                            .timeout = 30s},
                    out_);
    });
    // Empty when turning on failed or Ctrl-C skipped it; the steps below use host_ without a check
    // of their own.
    if (!host_) return;
    // Has to be the first step that uses host_: it shows what happens when several callers ask
    // before an engine has been set up.
    step("Several Finder windows open the Drive at the same moment", [&] { concurrentFirstRequests(); });
    step("Browse the Drive, a page of items at a time", [&] {
      command("list");
      host_->list("");
      command("list archive/folder-00");
      host_->list("archive/folder-00");
    });
    step("Open a file: its contents come down from the Drive", [&] {
      const auto local = sample_.folder() / "files" / "Welcome.txt";
      command("get Welcome.txt " + local.string());
      host_->get("Welcome.txt", local);
      out_ << "  first line: \"" << firstLine(local) << "\"\n";
    });
    step("Create a file, and the folders on its way", [&] {
      const auto notes = sample_.localFile("notes.txt", "Plans for next year.\n");
      command("put " + notes.string() + " plans/2025/notes.txt");
      host_->put(notes, "plans/2025/notes.txt");
    });
    step("Edit it", [&] {
      // Overwrites the same local file with new text, and the put goes to the same path as before,
      // which makes it an edit and not a second file.
      const auto notes = sample_.localFile("notes.txt", "Plans for next year, now with a budget.\n");
      command("put " + notes.string() + " plans/2025/notes.txt");
      host_->put(notes, "plans/2025/notes.txt");
    });
    step("Rename it", [&] {
      command("mv plans/2025/notes.txt plans/2025/ideas.txt");
      host_->move("plans/2025/notes.txt", "plans/2025/ideas.txt");
    });
    step("Move it into another folder", [&] {
      // The target is a folder this time, so the file keeps its name and becomes
      // projects/ideas.txt, the path the next step deletes.
      command("mv plans/2025/ideas.txt projects");
      host_->move("plans/2025/ideas.txt", "projects");
    });
    step("Delete a file, then a folder with what it holds", [&] {
      command("rm projects/ideas.txt");
      // The second argument stands for the command's -r: false for a single file, true for the
      // folder below.
      host_->remove("projects/ideas.txt", false);
      command("rm -r photos");
      host_->remove("photos", true);
    });
    step("Someone else changes the Drive", [&] {
      // Goes straight to the endpoint and past host_, which learns of both changes through
      // changes().
      sample_.endpoint().putObject("reports/q3.txt", "third quarter\n", {.contentType = "text/plain"});
      sample_.endpoint().removeObject("reports/q1.txt");
      out_ << "  (a colleague adds reports/q3.txt and deletes reports/q1.txt from another Mac)\n";
      command("changes");
      host_->changes();
    });
    step("Two people edit the same file: neither edit is lost", [&] {
      // The colleague's version is stored before the put, while the local copy still builds on the
      // sample's 1200, so the two edits really compete.
      sample_.endpoint().putObject("projects/budget.csv", "item,amount\nservers,1500\n", {.contentType = "text/csv"});
      out_ << "  (a colleague saves projects/budget.csv from another Mac first)\n";
      const auto budget = sample_.localFile("budget.csv", "item,amount\nservers,1200\nlaptops,900\n");
      command("put " + budget.string() + " projects/budget.csv");
      host_->put(budget, "projects/budget.csv");
    });
    step("Delete a file a colleague has just changed: the Drive keeps it", [&] {
      // Changes the object behind host_'s back, so the delete that follows aims at a version that
      // is no longer the current one.
      sample_.endpoint().putObject("reports/q2.txt", "second quarter, revised\n", {.contentType = "text/plain"});
      out_ << "  (a colleague saves reports/q2.txt from another Mac first)\n";
      command("rm reports/q2.txt");
      refused([&] { host_->remove("reports/q2.txt", false); });
    });
    step("Finder asks about files it finds on this Mac: known ones are matched at once", [&] {
      // Welcome.txt is among the sample objects, while no step puts a lost.txt, so the two calls
      // show a match and a miss.
      command("reimport Welcome.txt");
      host_->reimport("Welcome.txt");
      command("reimport lost.txt");
      host_->reimport("lost.txt");
    });
    step("Cancel a download that takes too long", [&] { cancelledFetch(); });
    step("A download ends well while the Drive's connection is set up afresh", [&] { invalidatedFetch(); });
    summarizeSignals();
    host_.reset();  // the system lets the extension go before the domain goes
    step("Turn Drive in Finder off", [&] {
      app({"drive", "off"});
      out_ << "  the organization's folder is " << (fs::exists(sample_.organizationFolder()) ? "still there" : "gone") << "\n";
      hostCommand("domains");
      // Has to come after "drive off", since the key is revoked there.
      oldKeyRefused();
    });
  }

 private:
  void introduce() {
    out_ << "Vabe Drive demo: what a user does, over a fake Quillmere service and a fake Drive\n\n"
         << "  fake service         " << sample_.service().origin() << "  (sign-in, Drive keys; user "
         << demo::SampleDrive::userEmail << ")\n"
         << "  fake Drive endpoint  " << sample_.endpoint().endpoint() << "  (bucket \"" << demo::SampleDrive::bucket
         << "\", " << sample_.objectCount() << " sample objects)\n"
         << "  configuration        " << sample_.configFolder().string() << "/  (token.json, the app's settings)\n"
         << "  container            " << sample_.container().string() << "  (private: mode 0700)\n\n"
         << "Each \"$ vabe-app ...\" and \"$ vabe-drive-host ...\" line is the command that does the same by hand\n"
         << "(the full command lines are at the end).\n";
  }

  // Runs a vabe-app command as the app would, and shows what it prints.
  void app(const std::vector<std::string>& arguments) {
    std::string line;
    // Each argument brings its own leading space, so {"drive", "on"} prints as "$ vabe-app drive
    // on".
    for (const auto& argument : arguments) line += " " + argument;
    out_ << "$ vabe-app" << line << "\n";
    std::ostringstream out, err;
    // The empty stop token can't ask for a stop, so Ctrl-C takes effect after the command and not
    // within it. The closing false says that the output is not a terminal, as it goes into a
    // string here.
    app::AppContext context{out, err, {}, sample_.configFolder().string(), sample_.containers(), false};
    const int status = app::runAppCommand(arguments, context);
    browser_.wait();
    // Shown before the status is judged, so the command's own error text stands above the failure
    // that step() prints.
    indented(out.str() + err.str());
    if (status != 0) throw std::runtime_error("vabe-app" + line + " failed");
  }

  // Runs a vabe-drive-host command as a person would, and shows what it prints.
  void hostCommand(const std::string& name) {
    command(name);
    std::ostringstream out, err;
    host::runHostCommand({"--containers", sample_.containers().string(), name}, out, err);
    indented(out.str() + err.str());
  }

  void indented(const std::string& text) {
    // The last line is shown even without a newline at its end, and an empty text prints nothing.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out_ << "  " << line << "\n";
  }

  // The key minted at turn-on, after turning off: the Drive refuses it.
  void oldKeyRefused() {
    if (!mintedKey_) return;
    // Talks to the endpoint directly with the remembered key, because host_ and the files it read
    // are gone by now.
    const VabeKit::DriveS3Client client(
        VabeKit::DriveS3Config(*platform::URL::make(sample_.endpointURL()), *mintedKey_, "", "auto"),
        std::make_shared<VabeKit::URLSessionDriveTransport>(), std::make_shared<VabeKit::DriveChangesJSON>(), 64 << 20);
    // The outcome is turned round here: a listing that works means the key outlived its revocation
    // and fails the demo, and the throw is the expected result.
    try {
      client.listBuckets({});
      out_ << "  the old key " << mintedKey_->accessKeyId << " still lists the buckets\n";
      failed_ = true;
    } catch (const std::exception& error) {
      out_ << "  the old key " << mintedKey_->accessKeyId << " is refused by the Drive: " << error.what() << "\n";
    }
  }

  // Runs one numbered step and records how many signals came during it. An exception is printed
  // and noted in failed_, and the next step still gets its turn. A step skipped after Ctrl-C gets
  // neither a number nor an entry in the summary.
  template <class F>
  void step(const std::string& title, F&& body) {
    if (interrupted) return;  // Ctrl-C: the steps left are skipped, and everything is cleaned up
    out_ << "\n== " << ++steps_ << ". " << title << "\n";
    const auto before = signalCount();
    try {
      body();
    } catch (...) {
      out_ << "  failed: " << host::describeFailure(std::current_exception()) << "\n";
      failed_ = true;
    }
    // Placed after the catch, so a step that failed or was refused is counted too. If the count
    // was 4 before and is 6 now, the step is listed with 2.
    signalled_.push_back({title, signalCount() - before});
  }

  // A request the extension is expected to refuse.
  template <class F>
  void refused(F&& request, const char* how = "refused") {
    // The mirror image of step(): the exception is swallowed here so that the step counts as a
    // success, and a request that goes through sets failed_.
    try {
      request();
    } catch (...) {
      out_ << "  " << how << ": " << host::describeFailure(std::current_exception()) << "\n";
      return;
    }
    out_ << "  it was not refused\n";
    failed_ = true;
  }

  void command(const std::string& arguments) { out_ << "$ vabe-drive-host " << arguments << "\n"; }

  // Gives 0 as long as there is no host or its extension has no manager yet, so step() may call it
  // from the first step on.
  std::size_t signalCount() const {
    if (!host_) return 0;
    const auto& manager = host_->extension()->manager();
    return manager ? manager->signals().size() : 0;
  }

  void concurrentFirstRequests() {
    constexpr int callers = 10;
    // One slot for each thread: they write to different elements and are joined before the vector
    // is read, so no lock is needed.
    std::vector<std::shared_ptr<VabeKit::DriveSync>> engines(callers);
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        // Each thread reports in and then spins until all ten have, so the calls to engine() start
        // as close together as possible. Without this the first thread could finish its setup
        // before the last one exists.
        ++ready;
        while (ready < callers) std::this_thread::yield();
        engines[i] = host_->extension()->engine();
      });
    }
    for (auto& thread : threads) thread.join();
    // Shared pointers compare by address, so the set's size is the number of different engines: 1
    // if all ten callers got the same one.
    const std::set<std::shared_ptr<VabeKit::DriveSync>> distinct(engines.begin(), engines.end());
    out_ << "  " << callers << " windows asked at the same moment, before anything was set up; "
         << (distinct.size() == 1 ? std::string("one connection to the Drive, set up once from the files Vabe left,")
                                  : std::to_string(distinct.size()) + " connections to the Drive")
         << " served them all\n";
    if (distinct.size() != 1) failed_ = true;
  }

  void cancelledFetch() {
    auto hold = std::make_shared<testsupport::FakeDriveHold>();
    // The fault has to be in place before the download starts. Its path is the bucket followed by
    // the object's key.
    sample_.endpoint().addFault(testsupport::FakeDriveFault::holdAt(hold).on("GET", "/docs/projects/roadmap.md"));
    host_->onProgress = [&](const std::shared_ptr<platform::Progress>& progress) {
      // Waits until the request has reached the endpoint; otherwise the cancel could come before
      // there is a download to stop.
      hold->waitForArrivals(1);
      out_ << "  (the download of " << progress->totalUnitCount()
           << " bytes is held up; the user cancels it)\n";
      progress->cancel();
    };
    const auto local = sample_.folder() / "files" / "roadmap.md";
    command("get projects/roadmap.md " + local.string());
    refused([&] { host_->get("projects/roadmap.md", local); }, "stopped");
    // The callback refers to this method's local variables, so it has to be taken out before they
    // go.
    host_->onProgress = nullptr;
    // Lets the held request go once get() has returned, and the fault is cleared next so that the
    // following step can download the same file.
    hold->release();
    sample_.endpoint().clearFaults();
  }

  void invalidatedFetch() {
    // Holding on to the old engine also keeps its address from being used again, so the comparison
    // at the end can be relied on.
    const auto before = host_->extension()->engine();
    auto hold = std::make_shared<testsupport::FakeDriveHold>();
    sample_.endpoint().addFault(testsupport::FakeDriveFault::holdAt(hold).on("GET", "/docs/projects/roadmap.md"));
    host_->onProgress = [&](const std::shared_ptr<platform::Progress>&) {
      hold->waitForArrivals(1);
      out_ << "  (the download is held up; meanwhile macOS sets up the Drive's connection afresh)\n";
      // Invalidates while the request is known to be waiting at the endpoint, and releases it only
      // afterwards, so the download has to finish across the change.
      host_->extension()->invalidate();
      hold->release();
    };
    const auto local = sample_.folder() / "files" / "roadmap.md";
    command("get projects/roadmap.md " + local.string());
    host_->get("projects/roadmap.md", local);
    host_->onProgress = nullptr;
    sample_.endpoint().clearFaults();
    // This call is the "next request" of the message: it should give an engine other than the one
    // held since the start.
    const bool fresh = host_->extension()->engine() != before;
    out_ << "  the download ended well on the connection it started with; the next request used the fresh one: "
         << (fresh ? "yes" : "no") << "\n";
    if (!fresh) failed_ = true;
  }

  void summarizeSignals() {
    out_ << "\n== After which steps the listing caught up by itself\n"
         << "  (after a create, edit, move or delete, done or refused, while changes of this Mac were still on\n"
         << "  their way to the Drive; after a download, likewise; never for looking items up)\n";
    for (const auto& [title, count] : signalled_) {
      char line[160];
      // Pads the titles to 78 columns so the counts line up, and writes "1 time" but "0 times" and
      // "2 times". snprintf cuts a longer line to the buffer's size.
      std::snprintf(line, sizeof line, "  %-78s %zu time%s\n", title.c_str(), count, count == 1 ? "" : "s");
      out_ << line;
    }
  }

  static std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  }

 public:
  bool failed() const { return failed_; }

 private:
  demo::SampleDrive& sample_;
  std::ostream& out_;
  testsupport::FakeBrowser browser_;
  // Empty before turn-on and again before turn-off, so whoever uses it outside the steps in
  // between has to check.
  std::optional<host::DriveHost> host_;
  std::optional<VabeKit::DriveS3Credentials> mintedKey_;
  int steps_ = 0;
  bool failed_ = false;
  std::vector<std::pair<std::string, std::size_t>> signalled_;
};

// vabe-app beside this program, as the user would type it from here.
fs::path appProgram() { return hostProgram().parent_path() / "vabe-app"; }

// Prints commands and runs none. The app's line carries the service's addresses as variables in
// front, since a new shell does not have this process's environment; the host's line needs just
// the containers folder.
void goOnByHand(demo::SampleDrive& sample, bool keepServing, std::ostream& out) {
  const auto environment = sample.service().environment();
  const std::string app = "QM_API_URL=" + environment.apiUrl + " QM_WORKOS_API_URL=" + environment.workosApiUrl +
                          " QM_WORKOS_CLIENT_ID=" + environment.workosClientId + " QM_CONFIG_DIR=" +
                          sample.configFolder().string() + " " + appProgram().string() + " --containers " +
                          sample.containers().string();
  const std::string host = hostProgram().string() + " --containers " + sample.containers().string();
  const auto files = sample.folder() / "files";
  out << "\n== Go on by hand\n";
  if (keepServing) {
    out << "The fake service and the fake Drive keep serving at " << sample.service().origin() << " and "
        << sample.endpointURL() << " until Ctrl-C;\n"
        << "then they stop and " << sample.folder().string() << " goes with all it holds. Try these:\n";
  } else {
    out << "The fake service and the fake Drive stop when this demo ends, and its folder goes with them:\n"
        << "run it with --keep-serving to keep them up and try these:\n";
  }
  out << "  " << app << " drive on\n"
      << "  " << host << " domains\n"
      << "  " << host << " list projects\n"
      << "  " << host << " get Welcome.txt " << (files / "Welcome-again.txt").string() << "\n"
      << "  " << host << " put " << (files / "notes.txt").string() << " inbox/notes.txt\n"
      << "  " << host << " changes\n"
      << "  " << app << " drive status\n"
      << "  " << app << " drive off\n"
      << "  " << hostProgram().string() << " --help;  " << appProgram().string() << " --help\n";
}

}  // namespace

// Exits with 0 after a good run, 1 after a failure, 2 for an unknown argument and 130 when
// interrupted before the steps were through.
int main(int argc, char** argv) {
  bool keepServing = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--keep-serving") {
      keepServing = true;
    } else if (argument == "--help") {
      std::cout << "usage: vabe-drive-demo [--keep-serving]\n"
                   "Plays what a user does over a fake service and a fake Drive on 127.0.0.1: sign in,\n"
                   "turn Drive in Finder on, use the Drive through the extension, turn it off.\n"
                   "  --keep-serving   keep the fake service and Drive serving after the demo, until Ctrl-C\n";
      return 0;
    } else {
      std::cerr << "vabe-drive-demo: unknown argument " << argument << " (try --help)\n";
      return 2;
    }
  }

  // A steady clock, so a change of the system time during the run does not distort the seconds
  // printed.
  const auto started = std::chrono::steady_clock::now();
  // Ctrl-C ends the demo between steps, or the serving after it, and the fake servers
  // and the demo's folder go either way. A signal it was started ignoring stays ignored.
  for (const int signal : {SIGINT, SIGTERM})
    if (!platform::startedIgnoring(signal)) std::signal(signal, onInterrupt);
  try {
    // Declared outside the inner block so that it outlives the Demo that borrows it. Each return
    // below leaves this scope normally, which runs its destructor and removes the folder.
    demo::SampleDrive sample;
    bool failed = false;
    {
      Demo demo(sample, std::cout);
      demo.run();
      failed = demo.failed();
    }
    if (interrupted) {
      std::cout << "\nStopped by Ctrl-C.\n";
      // The shell's convention for a program ended by a signal: 128 plus SIGINT's 2.
      return 130;
    }
    goOnByHand(sample, keepServing, std::cout);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\nDone in %.1f s%s.\n", seconds, failed ? ", with failures (see above)" : "");
    // Into a pipe or a file, stdout is buffered in full, so without this the commands to try could
    // stay unseen for as long as the servers run.
    std::fflush(stdout);
    // Looks at the flag about ten times a second. Ctrl-C is the normal way out here, so the exit
    // status still tells how the steps went.
    if (keepServing) {
      while (!interrupted) std::this_thread::sleep_for(100ms);
      std::cout << "Stopped serving.\n";
    }
    return failed ? 1 : 0;
  } catch (...) {
    // Failures outside the steps end up here, such as a sample Drive that could not be set up.
    std::cerr << "vabe-drive-demo: " << host::describeFailure(std::current_exception()) << "\n";
    return 1;
  }
}
