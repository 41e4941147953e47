#pragma once
// The app's controller of Drive in Finder: turns it on (reusing or minting a Drive key,
// writing the container files, keeping one File Provider domain per bucket), keeps the
// domains in step, revokes keys the Mac no longer uses, turns it off and resets it.
// Everything bound to the platform comes through the host's DriveFinderPlatform.
//
// The flows never fail: each gives a DriveFinderRow::Phase, and a failure it does not
// handle becomes `failed` with the failure's user text. Notes that do not stop a flow
// (where Finder kept unsent changes, which key is still live) collect in `notice` until
// the host takes them. One operation at a time: the controller takes no locks.
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VabeKit/finder/DriveFinderPlatform.h"
#include "VabeKit/finder/DriveFinderRow.h"

namespace VabeKit {

class DriveFinderController {
 public:
  DriveFinderController(DriveFinderPlatform& platform, std::string apiUrl);

  const std::string& apiUrl() const noexcept { return apiUrl_; }
  std::optional<std::string> orgId() const;  // the platform's driveOrgId
  const std::optional<std::string>& notice() const noexcept { return notice_; }
  std::optional<std::string> takeNotice();

  // --- For the host. ---
  // At the app's launch: off without an organization; else the domains brought in step,
  // and on while any domain stays registered.
  DriveFinderRow::Phase restore(std::stop_token token);
  // Revokes pending keys, then uses the organization's key (or mints one), writes the
  // container files and registers one domain per bucket. on or failed.
  DriveFinderRow::Phase turnOn(std::stop_token token);
  // Brings the domains in step with the buckets; failures are dropped.
  void refreshSpaces(std::stop_token token);
  // Removes the organization's domains, gives up its key and folder. off or failed.
  DriveFinderRow::Phase turnOff(std::stop_token token);
  // Removes every Drive domain and key folder of the app, then turns on afresh.
  DriveFinderRow::Phase reset(std::stop_token token);

  // --- What the flows share; public for tests. ---
  // Adds a text to the notice, once.
  void note(const std::string& text);
  // The registered identifiers that belong to the organization (its "org/bucket" ones,
  // and the older bare organization id), in the registry's order.
  std::vector<std::string> domainsOf(const std::string& orgId, std::stop_token token);
  // Sends through the platform; an absent request fails with DriveKeyAnswer's unreadable.
  ServiceAnswer send(const std::optional<platform::URLRequest>& request, std::stop_token token);
  // The user text of a failure.
  static std::string describe(const std::exception_ptr& failure);

  // Keeps exactly one domain per listed bucket of the organization's key; throws.
  void syncSpaces(const std::string& orgId, std::stop_token token);
  // The signed-in user's own bucket, or none; throws.
  std::optional<std::string> ownBucket(std::stop_token token);
  // Removes the organization's domains; true when every removal succeeded. Never throws.
  bool removeDomainsUndoing(const std::string& orgId, std::stop_token token);

  // True when the service revoked the key or reported it gone. Never throws.
  bool revoke(const DriveKeyRecord& key, std::stop_token token);
  // Revokes the key, or lists it for later and gives the note naming it.
  std::optional<std::string> revokeOrList(const DriveKeyRecord& key, std::stop_token token);
  // Tries every listed key again; the ones revoked leave the list.
  void revokeListed(std::stop_token token);
  // Revokes (or lists) the key of an organization's folder, then deletes the folder.
  std::optional<std::string> forget(const std::filesystem::path& folder, std::stop_token token);

  // "The Drive key <id> is still live: ..."
  static std::string stillLiveNote(const std::string& accessKeyId);

 private:
  DriveFinderRow::Phase restoring(std::stop_token token);
  // `revoked`, when given, gets the listed keys that turning on revoked first.
  DriveFinderRow::Phase turningOn(std::stop_token token, std::vector<DriveKeyRecord>* revoked = nullptr);
  DriveFinderRow::Phase turningOnWith(const DriveFinderPlatform::Session& session, std::stop_token token);
  DriveFinderRow::Phase turningOff(std::stop_token token);
  DriveFinderRow::Phase resetting(std::stop_token token);
  void noteKept(const std::optional<std::filesystem::path>& kept);
  // As forget, giving the key it left live (listed) rather than its note.
  std::optional<DriveKeyRecord> forgetting(const std::filesystem::path& folder, std::stop_token token);
  // As revokeListed, giving the keys it revoked.
  std::vector<DriveKeyRecord> revokingListed(std::stop_token token);

  DriveFinderPlatform& platform_;
  std::string apiUrl_;
  std::optional<std::string> notice_;
};

}  // namespace VabeKit
