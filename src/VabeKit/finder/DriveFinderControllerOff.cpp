// Turning Drive in Finder off, and resetting it.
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
  std::optional<std::string> unrevoked;
  std::optional<std::filesystem::path> container;
  try {
    container = platform_.containerURL();
  } catch (...) {
  }
  if (container) unrevoked = forget(DriveDomainFiles(*container, *org).directory, token);
  platform_.setDriveOrgId(std::nullopt);
  revokeListed(token);
  if (unrevoked) return Phase::failed(*unrevoked);
  return Phase::off();
}

Phase DriveFinderController::resetting(std::stop_token token) {
  try {
    for (const auto& identifier : platform_.domainIdentifiers(token)) noteKept(platform_.removeDomain(identifier, token));
  } catch (...) {
    return keptLocation(std::current_exception());
  }
  std::vector<std::string> notes;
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
      if (auto unrevoked = forget(entry, token)) notes.push_back(std::move(*unrevoked));
  }
  platform_.setDriveOrgId(std::nullopt);
  const Phase phase = turnOn(token);
  if (phase.kind == Phase::Kind::on)
    for (const auto& text : notes) note(text);
  return phase;
}

}  // namespace VabeKit
