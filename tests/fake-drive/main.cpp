// fake-drive: serves the fake Drive endpoint on 127.0.0.1 until it is interrupted. The first line
// it prints is the endpoint URL a client takes.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/FakeDriveEndpoint.h"

namespace {

// Turns the environment and the command line into settings, then serves the endpoint until SIGINT
// or SIGTERM arrives. Options are parsed in full before the endpoint is built, and the stop
// signals are blocked between the two. When serving, standard output carries only the endpoint's
// URL, so that another program can read it; messages go to standard error. The exit status is 0
// after a stop or a request for help, 2 for a bad command line and 1 when the endpoint throws.
void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: fake-drive [options]\n"
               "  --port N                  listen on 127.0.0.1:N (default: a free port)\n"
               "  --bucket NAME             a bucket to serve; repeatable (default: docs)\n"
               "  --seed N                  put N objects in nested folders of the first bucket\n"
               "  --base-path PATH          path the endpoint lives under (default: /s3; \"\" for the root)\n"
               "  --access-key ID           the key id to accept (or FAKE_DRIVE_ACCESS_KEY)\n"
               "  --secret SECRET           its secret (better: FAKE_DRIVE_SECRET, which ps does not show)\n"
               "  --no-verify               accept any AWS4-HMAC-SHA256 signature\n"
               "  --max-keys N              cap every listing page at N keys\n"
               "  --feed MODE               available, not-found, bad-request, method-not-allowed,\n"
               "                            not-implemented, plain-listing, no-content-type\n"
               "  --move MODE               supported, method-not-allowed, not-implemented\n"
               "  --ignore-delete-conditions  delete regardless of If-Match, like a plain store\n"
               "  --ignore-write-conditions   write regardless of If-Match and If-None-Match, like s3rver\n"
               "  --cut-downloads           misbehave: answer every object GET with the first half of its\n"
               "                            bytes, under a Content-Length to match (as a cutting proxy)\n"
               "  --understate-downloads N  misbehave: answer every object GET with all its bytes under a\n"
               "                            Content-Length N bytes short of them\n");
}

// Sets mode and returns true for a known name; for any other text it returns false and leaves mode
// as it was.
bool parseFeedMode(const std::string& text, testsupport::FakeFeedMode& mode) {
  using M = testsupport::FakeFeedMode;
  if (text == "available") mode = M::available;
  else if (text == "not-found") mode = M::notFoundHtml;
  else if (text == "bad-request") mode = M::badRequest;
  else if (text == "method-not-allowed") mode = M::methodNotAllowed;
  else if (text == "not-implemented") mode = M::notImplemented;
  else if (text == "plain-listing") mode = M::plainListing;
  else if (text == "no-content-type") mode = M::noContentType;
  else return false;
  return true;
}

// Keeps the same contract as parseFeedMode: an unknown name leaves mode alone.
bool parseMoveMode(const std::string& text, testsupport::FakeMoveMode& mode) {
  using M = testsupport::FakeMoveMode;
  if (text == "supported") mode = M::supported;
  else if (text == "method-not-allowed") mode = M::methodNotAllowed;
  else if (text == "not-implemented") mode = M::notImplemented;
  else return false;
  return true;
}

// Accepts text only when the number reaches its end: "12" passes, while "12k" and empty text do
// not. The minus sign is refused by hand because strtoull would take "-1" and wrap it to a huge
// value. The output is written even when the result is false.
bool parseCount(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *text != '\0' && *text != '-' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::FakeDriveSettings settings;
  settings.requestLogLimit = 1000;
  // The environment is read before the options, so --access-key and --secret override it.
  if (const char* key = std::getenv("FAKE_DRIVE_ACCESS_KEY")) settings.accessKeyId = key;
  if (const char* secret = std::getenv("FAKE_DRIVE_SECRET")) settings.secretAccessKey = secret;
  std::vector<std::string> buckets;
  unsigned long long seed = 0;
  // Collected here because the endpoint that takes the faults is built only once all settings are
  // known.
  std::vector<testsupport::FakeDriveFault> downloadFaults;

  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it as an option. Each call consumes one argument, so a branch must call it just once.
    // Without a next argument the program ends with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fake-drive: %s needs a value\n", option.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    unsigned long long number = 0;
    if (option == "--help" || option == "-h") {
      usage(stdout);
      return 0;
    } else if (option == "--port") {
      // The comma expression prints the usage and then returns 2; the other value checks do the
      // same.
      if (!parseCount(value(), number) || number > 65535) return usage(stderr), 2;
      settings.port = static_cast<int>(number);
    } else if (option == "--bucket") {
      buckets.emplace_back(value());
    } else if (option == "--seed") {
      if (!parseCount(value(), seed)) return usage(stderr), 2;
    } else if (option == "--base-path") {
      settings.basePath = value();
      // Brings the path to one form, with a leading slash and no trailing one: "s3/" becomes
      // "/s3/" and then "/s3". A bare "/" ends up empty, which stands for the root.
      if (!settings.basePath.empty() && settings.basePath.front() != '/') settings.basePath.insert(0, "/");
      while (!settings.basePath.empty() && settings.basePath.back() == '/') settings.basePath.pop_back();
    } else if (option == "--access-key") {
      settings.accessKeyId = value();
    } else if (option == "--secret") {
      settings.secretAccessKey = value();
    } else if (option == "--no-verify") {
      settings.verifySignatures = false;
    } else if (option == "--max-keys") {
      // Zero is refused because a page that can hold no keys would never get a listing any
      // further.
      if (!parseCount(value(), number) || number == 0) return usage(stderr), 2;
      settings.maxKeysCap = static_cast<std::size_t>(number);
    } else if (option == "--feed") {
      if (!parseFeedMode(value(), settings.feedMode)) return usage(stderr), 2;
    } else if (option == "--move") {
      if (!parseMoveMode(value(), settings.moveMode)) return usage(stderr), 2;
    } else if (option == "--ignore-delete-conditions") {
      settings.conditionalDeletes = false;
    } else if (option == "--ignore-write-conditions") {
      settings.conditionalWrites = false;
    } else if (option == "--cut-downloads") {
      downloadFaults.push_back(testsupport::FakeDriveFault::shortBody());
    } else if (option == "--understate-downloads") {
      if (!parseCount(value(), number) || number == 0) return usage(stderr), 2;
      downloadFaults.push_back(testsupport::FakeDriveFault::understatedLength(static_cast<std::size_t>(number)));
    } else {
      std::fprintf(stderr, "fake-drive: unknown option %s\n", option.c_str());
      usage(stderr);
      return 2;
    }
  }
  // Named buckets replace the default list instead of adding to it.
  if (!buckets.empty()) settings.buckets = buckets;

  // Every thread started from here on leaves these signals to sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A thread inherits the signal mask of the one that creates it, so this has to come before the
  // endpoint is built. An unblocked SIGTERM would end the process by its default action, without
  // the orderly stop below. A signal that arrives before sigwait stays pending and is picked up
  // there.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    testsupport::FakeDriveEndpoint drive(settings, false);
    // Objects and faults are in place before the start, so the first request already meets them.
    if (seed > 0) drive.generateObjects(static_cast<std::size_t>(seed));
    // Object GETs only: "/<bucket>/<key>", never a listing or the feed.
    for (auto& fault : downloadFaults) drive.addFault(fault.on("GET", "/*/*").repeat(0));
    // Has to come before the URL is printed, since a reader may connect as soon as it has the
    // line.
    drive.start();
    // endl also flushes. Output to a pipe is otherwise held in a buffer, and a parent waiting for
    // this line would block.
    std::cout << drive.endpoint() << std::endl;
    std::cerr << "fake-drive: serving bucket(s)";
    for (const auto& name : drive.bucketNames()) std::cerr << " " << name;
    // Names the key id but not the secret.
    std::cerr << " to key " << settings.accessKeyId << " at " << drive.endpoint() << "; stop with Ctrl-C" << std::endl;
    int received = 0;
    // The main thread sleeps here while the endpoint serves. Either signal ends the wait, and
    // which one came makes no difference.
    sigwait(&stopSignals, &received);
    drive.stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake-drive: %s\n", error.what());
    return 1;
  }
  return 0;
}
