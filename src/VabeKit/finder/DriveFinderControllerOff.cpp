// Turning Drive in Finder off, and resetting it.
#include <algorithm>

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/finder/DriveFinderController.h"

namespace VabeKit {
namespace {

using Phase = DriveFinderRow::Phase;

Phase keptLocation(const std::exception_ptr& failure) {
  return Phase::failed("Finder kept a Quillmere location: " + DriveFinderController::describe(failure) + " Try again.");
}

}  // namespace

Phase DriveFinderController::turningOff(std::stop_token token) {
  const auto org = platform_.driveOrgId();
  if (!org) {
    revokeListed(token);
    return Phase::off();
  }
  try {
    for (const auto& identifier : domainsOf(*org, token)) noteKept(platform_.removeDomain(identifier, token));
  } catch (...) {
    return keptLocation(std::current_exception());
  }
  std::optional<DriveKeyRecord> unrevoked;
  std::optional<std::filesystem::path> container;
  try {
    container = platform_.containerURL();
  } catch (...) {
  }
  if (container) unrevoked = forgetting(DriveDomainFiles(*container, *org).directory, token);
  platform_.setDriveOrgId(std::nullopt);
  // The listed keys are tried again: the folder's key among them may go now.
  const auto revoked = revokingListed(token);
  if (unrevoked && std::find(revoked.begin(), revoked.end(), *unrevoked) == revoked.end())
    return Phase::failed(stillLiveNote(unrevoked->accessKeyId));
  return Phase::off();
}

Phase DriveFinderController::resetting(std::stop_token token) {
  try {
    for (const auto& identifier : platform_.domainIdentifiers(token)) noteKept(platform_.removeDomain(identifier, token));
  } catch (...) {
    return keptLocation(std::current_exception());
  }
  std::vector<DriveKeyRecord> unrevoked;
  std::optional<std::filesystem::path> container;
  try {
    container = platform_.containerURL();
  } catch (...) {
  }
  if (container) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(DriveDomainFiles::root(*container), error), end; !error && it != end;
         it.increment(error))
      entries.push_back(it->path());
    for (const auto& entry : entries)
      if (auto key = forgetting(entry, token)) unrevoked.push_back(std::move(*key));
  }
  platform_.setDriveOrgId(std::nullopt);
  std::vector<DriveKeyRecord> revoked;
  const Phase phase = turningOn(token, &revoked);  // what escapes it, reset gives as turnOn would
  // Turning on tried the listed keys again first: a key it revoked is no longer live.
  if (phase.kind == Phase::Kind::on)
    for (const auto& key : unrevoked)
      if (std::find(revoked.begin(), revoked.end(), key) == revoked.end()) note(stillLiveNote(key.accessKeyId));
  return phase;
}

}  // namespace VabeKit
