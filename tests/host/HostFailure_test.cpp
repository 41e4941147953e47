#include "host/HostFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/DriveHost.h"
#include "platform/fileprovider/FileProviderError.h"

// What a user reads of a failure: what could not be done and why in words,
// what to do, and only then the code.

namespace {

using platform::FileProviderErrorCode;
using platform::PlatformError;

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
  const Case cases[] = {
      {ENOSPC, "there is no space left on this Mac's disk"},
      {EACCES, "this Mac does not let you write there"},
      {ENOENT, "that place on this Mac does not exist"},
      {EISDIR, "a folder on this Mac is in the way"},
      {EIO, "a file on this Mac could not be written or read"},
  };
  for (const auto& c : cases) {
    const std::filesystem::filesystem_error error("cannot write the fetched file", "/home/u/a.txt",
                                                  std::error_code(c.error, std::generic_category()));
    const auto text = described(error, "fetch \"a.txt\" into \"/home/u/a.txt\"");
    SCOPED_TRACE(c.error);
    EXPECT_EQ(text.rfind(std::string("could not fetch \"a.txt\" into \"/home/u/a.txt\": ") + c.happened + ".", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\n  The file: /home/u/a.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(system error " + std::to_string(c.error) + ": "), std::string::npos) << text;
  }
}

TEST(HostFailure, TheHostsOwnRefusalsAndCancellationsStayPlain) {
  EXPECT_EQ(described(host::HostError("nothing on the Drive at \"x\"")), "nothing on the Drive at \"x\"");
  EXPECT_EQ(described(PlatformError::userCancelled(), "fetch \"x\" into \"y\""),
            "could not fetch \"x\" into \"y\": it was cancelled.\n  (Cocoa error 3072)");
  EXPECT_EQ(described(std::runtime_error("the engine said no."), ""), "the engine said no.");
}

}  // namespace
