#pragma once
// The app's own files that a user may find broken: what each is called in messages,
// and what the user can do about it. A file that cannot be read or does not hold what
// it should gives one error that names the file, says why, and says what to do.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "VabeKit/Error.h"
#include "VabeKit/daemon/VabeConfigFile.h"
#include "VabeKit/service/Session.h"

namespace app {

// "<what> <file> cannot be read: <cause>. <remedy>"
class AppFileError : public VabeKit::Error {
 public:
  AppFileError(std::filesystem::path file, const std::string& what, std::string cause, const std::string& remedy);
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::filesystem::path file_;
  std::string cause_;
};

// One kind of app file: how messages call it and what mends it.
struct AppFileKind {
  const char* what;    // "The saved Quillmere session"
  const char* remedy;  // a sentence, or more
};

inline constexpr AppFileKind kTokenFile{
    "The saved Quillmere session",
    "Sign in again (vabe-app sign in) to replace it, or sign out (vabe-app sign out) to remove it."};
inline constexpr AppFileKind kSettingsFile{
    "Vabe's settings file", "Reset Drive in Finder (vabe-app drive reset): it sets the file aside and starts afresh."};
inline constexpr AppFileKind kConfigFile{
    "The daemon's configuration file",
    "Mend it in a text editor, or move it aside to start again from the defaults."};
inline constexpr AppFileKind kDomainRegistry{
    "The domain registry",
    "Reset Drive in Finder (vabe-app drive reset) or turn it off (vabe-app drive off): either sets the file aside."};

// Runs `read`, turning a failure to read or decode into an AppFileError for `file`:
// the cause is the system's reason for a file-system failure (such as "Permission
// denied"), the reader's own text for a file that does not decode.
template <class Read>
auto readAppFile(const std::filesystem::path& file, const AppFileKind& kind, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const AppFileError&) {
    throw;
  } catch (const VabeKit::Error& error) {
    throw AppFileError(file, kind.what, error.description(), kind.remedy);
  } catch (const std::system_error& error) {
    throw AppFileError(file, kind.what, error.code().message(), kind.remedy);
  }
}

// The note when a broken file was moved out of the way:
// "<what> <file> could not be read (<cause>); it is set aside as <aside>."
std::string setAsideNote(const AppFileKind& kind, const AppFileError& unreadable, const std::filesystem::path& aside);

// token.json: none when there is no file.
std::optional<VabeKit::StoredSession> loadSessionFile(const std::filesystem::path& tokenFile);
// vabe.json: empty when there is no file.
VabeKit::VabeConfigFile loadConfigFile(const std::filesystem::path& configFile);

}  // namespace app
