/*
 * Every read and every change goes through load(), which parses the file afresh each time, so the
 * object caches nothing but the path. A setter loads, edits one key of the parsed JSON and hands
 * the whole object to save(). Untouched keys therefore survive, and a file that load() rejects
 * stops the setter before it writes. setAsideIfUnreadable() is the way out of that state: once the
 * file is moved away, load() starts again from an empty object.
 */
#include "app/AppSettings.h"

#include "VabeKit/JSONShape.h"
#include "app/AppFiles.h"
#include "platform/posix/OwnerOnlyFiles.h"
#include "platform/posix/SetAsideFile.h"

namespace app {

AppSettings::Contents AppSettings::load() const {
  return readAppFile(file_, kSettingsFile, [&] {
    Contents contents{nlohmann::json::object(), std::nullopt, {}};
    const auto bytes = platform::readFileIfPresent(file_);
    // A missing file gives an empty object, not an error, so the first setter can add its key and
    // create the file.
    if (!bytes) return contents;
    contents.settings = VabeKit::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A root such as [] is valid JSON but has no keys to look up.
    if (!contents.settings.is_object()) throw VabeKit::JSONShapeError(VabeKit::JSONShapeError::Kind::notAnObject, "");
    contents.driveOrgId = VabeKit::optional<std::string>(contents.settings, "driveOrgId");
    // An absent key and an explicit null both leave the list empty.
    const auto list = contents.settings.find("driveListedKeys");
    if (list != contents.settings.end() && !list->is_null())
      contents.listedKeys = VabeKit::everyElement(
          *list, "driveListedKeys", [](const nlohmann::json& entry) { return VabeKit::DriveKeyRecord::fromJSON(entry); });
    return contents;
  });
}

void AppSettings::save(const nlohmann::json& settings) const {
  const std::string text = settings.dump(2) + "\n";
  platform::createDirectoriesOwnerOnly(file_.parent_path());
  platform::writeFileAtomicallyOwnerOnly(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_);
}

std::optional<std::string> AppSettings::driveOrgId() const { return load().driveOrgId; }

std::vector<VabeKit::DriveKeyRecord> AppSettings::listedKeys() const { return load().listedKeys; }

void AppSettings::setDriveOrgId(const std::optional<std::string>& orgId) const {
  auto settings = load().settings;
  if (orgId) settings["driveOrgId"] = *orgId;
  else settings.erase("driveOrgId");
  save(settings);
}

// The given list replaces the stored one whole, so a caller adding a key passes the earlier ones
// too.
void AppSettings::setListedKeys(const std::vector<VabeKit::DriveKeyRecord>& keys) const {
  auto settings = load().settings;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& key : keys) list.push_back(key.toJSON());
  settings["driveListedKeys"] = std::move(list);
  save(settings);
}

std::optional<std::string> AppSettings::emailOf(const std::optional<std::string>& subject) const noexcept {
  try {
    const nlohmann::json settings = load().settings;
    // load() does not check signedInUser, so each step here tests the shape itself.
    const auto user = settings.find("signedInUser");
    if (user == settings.end() || !user->is_object()) return std::nullopt;
    const auto email = user->find("email");
    if (email == user->end() || !email->is_string() || email->get<std::string>().empty()) return std::nullopt;
    const auto stored = user->find("subject");
    const std::optional<std::string> storedSubject =
        stored != user->end() && stored->is_string() ? std::optional(stored->get<std::string>()) : std::nullopt;
    // Two empty optionals are equal, so a token without a subject matches an email stored without
    // one; "u1" against "u2", or against none, gives nothing.
    if (storedSubject != subject) return std::nullopt;
    return email->get<std::string>();
  } catch (...) {
    // An exception leaving a noexcept function would end the program.
    return std::nullopt;
  }
}

void AppSettings::setSignedInUser(const std::optional<std::string>& subject,
                                  const std::optional<std::string>& email) const {
  auto settings = load().settings;
  if (!email) {
    // Returning before save() avoids creating a file just to forget nothing.
    if (!settings.contains("signedInUser")) return;
    settings.erase("signedInUser");
  } else {
    nlohmann::json user = {{"email", *email}};
    if (subject) user["subject"] = *subject;
    settings["signedInUser"] = std::move(user);
  }
  save(settings);
}

std::optional<std::string> AppSettings::setAsideIfUnreadable() const {
  try {
    load();
    return std::nullopt;
  } catch (const AppFileError& unreadable) {
    std::filesystem::path aside;
    try {
      aside = platform::setAsideFile(file_);
    } catch (const std::filesystem::filesystem_error& error) {
      // The new error carries both causes: why the file was rejected and why the move failed.
      throw AppFileError(file_, kSettingsFile.what,
                         unreadable.cause() + ", and it cannot be set aside (" + error.code().message() + ")",
                         "Move it out of the way by hand, then try again.");
    }
    return setAsideNote(kSettingsFile, unreadable, aside) +
           " Any Drive keys it still had to revoke are listed in it: revoke those on the dashboard's Drive page.";
  }
}

}  // namespace app
