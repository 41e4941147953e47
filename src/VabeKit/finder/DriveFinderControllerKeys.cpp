// Revoking Drive keys the Mac no longer uses, and forgetting an organization's folder.
#include <algorithm>

#include "VabeKit/JSONShape.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/finder/DriveFinderController.h"
#include "VabeKit/finder/DriveFinderKeys.h"
#include "VabeKit/service/Session.h"
#include "platform/posix/OwnerOnlyFiles.h"

namespace VabeKit {

bool DriveFinderController::revoke(const DriveKeyRecord& key, std::stop_token token) {
  try {
    const auto session = platform_.currentSession(token);
    // Only a session of the key's organization, and of its user when it acts for one,
    // may revoke it; nothing is sent otherwise.
    if (!session.orgId || *session.orgId != key.orgId) return false;
    if (key.actsAs && StoredSession::subjectOf(session.accessToken) != key.actsAs) return false;
    const auto answer = send(DriveKeyRequests::revoke(apiUrl_, session.accessToken, key.accessKeyId), token);
    return !DriveKeyAnswer::revoked(answer.status, answer.contentType, answer.body, key.actsAs.has_value());
  } catch (...) {
    return false;
  }
}

std::optional<std::string> DriveFinderController::revokeOrList(const DriveKeyRecord& key, std::stop_token token) {
  if (revoke(key, token)) return std::nullopt;
  try {
    auto listed = platform_.listedKeys();
    if (std::find(listed.begin(), listed.end(), key) == listed.end()) {
      listed.push_back(key);
      platform_.setListedKeys(listed);
    }
  } catch (...) {
    // The note still names the key, so the user can revoke it on the dashboard.
  }
  return stillLiveNote(key.accessKeyId);
}

void DriveFinderController::revokeListed(std::stop_token token) { revokingListed(token); }

std::vector<DriveKeyRecord> DriveFinderController::revokingListed(std::stop_token token) {
  std::vector<DriveKeyRecord> listed;
  try {
    listed = platform_.listedKeys();
  } catch (...) {
    return {};
  }
  std::vector<DriveKeyRecord> revoked;
  for (const auto& key : listed) {
    if (!revoke(key, token)) continue;
    revoked.push_back(key);
    try {
      auto now = platform_.listedKeys();
      std::erase(now, key);
      platform_.setListedKeys(now);
    } catch (...) {
      // Listed still: tried again next time, and the service reports it gone then.
    }
  }
  return revoked;
}

std::optional<std::string> DriveFinderController::forget(const std::filesystem::path& folder, std::stop_token token) {
  const auto unrevoked = forgetting(folder, token);
  if (!unrevoked) return std::nullopt;
  return stillLiveNote(unrevoked->accessKeyId);
}

std::optional<DriveKeyRecord> DriveFinderController::forgetting(const std::filesystem::path& folder,
                                                                std::stop_token token) {
  std::optional<DriveKeyRecord> key;
  try {
    if (const auto config = DriveDomainConfig::loadFrom(folder / "domain.json"))
      key = DriveKeyRecord{config->orgId, config->accessKeyId, config->actsAs};
  } catch (...) {
  }
  if (!key) {
    try {
      if (const auto bytes = platform::readFileIfPresent(folder / "credential.json")) {
        const auto credentials =
            DriveDomainJSON::decode<DriveS3Credentials>(*bytes, DriveDomainJSON::sourceOfFile(folder / "credential.json"));
        key = DriveKeyRecord{folder.filename().string(), credentials.accessKeyId, std::nullopt};
      }
    } catch (...) {
    }
  }
  // The key is revoked or listed before its files go, so it is never lost without a trace.
  std::optional<DriveKeyRecord> unrevoked;
  if (key && revokeOrList(*key, token)) unrevoked = key;
  DriveDomainFiles::removeFolder(folder);
  return unrevoked;
}

}  // namespace VabeKit
