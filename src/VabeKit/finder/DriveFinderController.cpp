/*
 * Gives the flows their public entry points and the helpers they share. restore, turnOn, turnOff
 * and reset each run their private counterpart inside guarded, which turns an escaping exception
 * into a failed phase through describe. Along the way the flows gather texts in notice_, which
 * takeNotice hands over and clears. The platform is held by reference, so the host's object must
 * outlive the controller.
 */
#include "VabeKit/finder/DriveFinderController.h"

#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/finder/DriveFinderKeys.h"
#include "platform/net/URLError.h"

namespace VabeKit {

DriveFinderController::DriveFinderController(DriveFinderPlatform& platform, std::string apiUrl)
    : platform_(platform), apiUrl_(std::move(apiUrl)) {}

std::optional<std::string> DriveFinderController::orgId() const { return platform_.driveOrgId(); }

std::optional<std::string> DriveFinderController::takeNotice() {
  // Moving from an optional leaves it engaged, so without the reset the next note would append to
  // a leftover string instead of starting a new notice.
  auto taken = std::move(notice_);
  notice_.reset();
  return taken;
}

void DriveFinderController::note(const std::string& text) {
  // The search is for a substring, so a text already found anywhere in the notice is skipped:
  // noting "A.", "B." and "A." again gives "A. B.".
  if (!notice_) {
    notice_ = text;
  } else if (notice_->find(text) == std::string::npos) {
    *notice_ += " " + text;
  }
}

void DriveFinderController::noteKept(const std::optional<std::filesystem::path>& kept) {
  if (kept) note("Changes Finder had not uploaded yet are in " + kept->string() + ".");
}

std::vector<std::string> DriveFinderController::domainsOf(const std::string& orgId, std::stop_token token) {
  std::vector<std::string> belonging;
  for (auto& identifier : platform_.domainIdentifiers(token))
    if (DriveDomainID::belongs(identifier, orgId)) belonging.push_back(std::move(identifier));
  return belonging;
}

ServiceAnswer DriveFinderController::send(const std::optional<platform::URLRequest>& request, std::stop_token token) {
  if (!request) throw DriveKeyAnswer::Failure::unreadable();
  return platform_.perform(*request, token);
}

std::string DriveFinderController::describe(const std::exception_ptr& failure) {
  // Handlers are tried from the top, so the general ones stay last. The pointer must hold an
  // exception, as rethrowing a null one is undefined behaviour.
  try {
    std::rethrow_exception(failure);
  } catch (const platform::URLError& error) {
    return error.localizedDescription();
  } catch (const Error& error) {
    return error.description();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// The flows never fail: what escapes a step (a settings file that cannot be read, say)
// becomes the failed phase with its text.
template <class Flow>
static DriveFinderRow::Phase guarded(Flow flow) {
  try {
    return flow();
  } catch (...) {
    return DriveFinderRow::Phase::failed(DriveFinderController::describe(std::current_exception()));
  }
}

DriveFinderRow::Phase DriveFinderController::restore(std::stop_token token) {
  return guarded([&] { return restoring(token); });
}
DriveFinderRow::Phase DriveFinderController::turnOn(std::stop_token token) {
  return guarded([&] { return turningOn(token); });
}
DriveFinderRow::Phase DriveFinderController::turnOff(std::stop_token token) {
  return guarded([&] { return turningOff(token); });
}
DriveFinderRow::Phase DriveFinderController::reset(std::stop_token token) {
  return guarded([&] { return resetting(token); });
}

std::string DriveFinderController::stillLiveNote(const std::string& accessKeyId) {
  return "The Drive key " + accessKeyId +
         " is still live: sign in to that organization (qm switch) and Vabe revokes it, or revoke it on the "
         "dashboard's Drive page.";
}

}  // namespace VabeKit
