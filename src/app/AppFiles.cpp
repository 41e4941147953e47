/*
 * Words the errors and notes about app files that cannot be read, and loads the session and
 * configuration files through `readAppFile`, so that their failures carry those words.
 */
#include "app/AppFiles.h"

namespace app {

// The base class is built first, so the message copies `file` and `cause` before the members below
// take them over.
AppFileError::AppFileError(std::filesystem::path file, const std::string& what, std::string cause,
                           const std::string& remedy)
    : VabeKit::Error(what + " " + file.string() + " cannot be read: " + cause + ". " + remedy),
      file_(std::move(file)),
      cause_(std::move(cause)) {}

std::string setAsideNote(const AppFileKind& kind, const AppFileError& unreadable, const std::filesystem::path& aside) {
  return std::string(kind.what) + " " + unreadable.file().string() + " could not be read (" + unreadable.cause() +
         "); it is set aside as " + aside.string() + ".";
}

std::optional<VabeKit::StoredSession> loadSessionFile(const std::filesystem::path& tokenFile) {
  return readAppFile(tokenFile, kTokenFile, [&] { return VabeKit::StoredSession::loadFrom(tokenFile); });
}

VabeKit::VabeConfigFile loadConfigFile(const std::filesystem::path& configFile) {
  return readAppFile(configFile, kConfigFile, [&] { return VabeKit::VabeConfigFile::loadFrom(configFile); });
}

}  // namespace app
