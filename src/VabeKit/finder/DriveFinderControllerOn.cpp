// Turning Drive in Finder on, and keeping one domain registered per bucket.
#include <algorithm>
#include <memory>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/DriveS3Error.h"
#include "VabeKit/domain/DriveCredentialStore.h"
#include "VabeKit/domain/DriveDomain.h"
#include "VabeKit/finder/DriveFinderController.h"
#include "VabeKit/finder/DriveFinderKeys.h"
#include "VabeKit/service/Session.h"
#include "platform/net/URLRules.h"

namespace VabeKit {
namespace {

using Phase = DriveFinderRow::Phase;

constexpr std::int64_t kPartSize = 64 * 1024 * 1024;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A container file that is missing, unreadable or undecodable: absent.
template <class Read>
auto readOrAbsent(Read read) -> decltype(read()) {
  // Callers pass a read that gives an optional, so a failure looks the same as a missing file.
  // That lets turningOnWith go on to mint a key where a throwing read would end the flow.
  try {
    return read();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Phase DriveFinderController::restoring(std::stop_token token) {
  const auto org = platform_.driveOrgId();
  if (!org) return Phase::off();
  // Read before the sync, because the fallback below needs to know what was registered even when
  // the sync throws.
  std::vector<std::string> registered;
  try {
    registered = domainsOf(*org, token);
  } catch (...) {
    return Phase::failed(describe(std::current_exception()));
  }
  try {
    syncSpaces(*org, token);
    return Phase::on();
  } catch (...) {
    // Domains that stay registered keep Finder working with them.
    const bool anyBucket = std::any_of(registered.begin(), registered.end(),
                                       [](const std::string& id) { return DriveDomainID::parse(id).has_value(); });
    // Only "org/bucket" identifiers count here. With "acme/photos" registered a failed sync still
    // gives on; with just the bare "acme", which does not parse, it gives failed.
    if (anyBucket) return Phase::on();
    return Phase::failed(describe(std::current_exception()));
  }
}

void DriveFinderController::refreshSpaces(std::stop_token token) {
  try {
    // Without a stored organization nothing is done. A sync that throws partway keeps the changes
    // it has made, and the next one compares against the registry afresh.
    if (const auto org = platform_.driveOrgId()) syncSpaces(*org, token);
  } catch (...) {
  }
}

// Reads everything it needs before changing a domain, so a failure to read the files, the buckets,
// the own bucket or the registry leaves the domains as they were. Then it removes, cleans up and
// adds. With "org/a" and "org/b" registered and buckets b and c listed, it removes "org/a", leaves
// "org/b" alone and adds "org/c". An empty bucket list removes every domain of the organization.
void DriveFinderController::syncSpaces(const std::string& orgId, std::stop_token token) {
  const auto container = platform_.containerURL();
  const DriveDomainFiles files(container, orgId);
  // No domain.json, an endpoint that is not accepted and absent credentials all end as keyLost. A
  // domain.json that exists but does not decode throws its own DriveDomainDataError instead.
  const auto config = DriveDomainConfig::loadFrom(files.config());
  if (!config) throw DriveFinderError::keyLost();
  const auto endpoint = platform::acceptedURL(config->endpoint);
  if (!endpoint) throw DriveFinderError::keyLost();
  const auto credentials = DriveFileCredentialStore(container).load(orgId);
  if (!credentials) throw DriveFinderError::keyLost();

  const DriveS3Client client(DriveS3Config(*endpoint, *credentials, "", "auto"),
                             std::make_shared<DriveFinderTransport>(platform_), std::make_shared<DriveChangesJSON>(),
                             kPartSize, [] { return platform::now(); });
  const auto buckets = client.listBuckets(token);
  const auto own = ownBucket(token);
  std::vector<std::string> wanted;
  for (const auto& bucket : buckets) wanted.push_back(DriveDomainID::make(orgId, bucket));
  const auto registered = domainsOf(orgId, token);

  for (const auto& identifier : registered) {
    if (contains(wanted, identifier)) continue;
    // The domain goes before its database, since removeStore leaves a database that some
    // connection still holds.
    noteKept(platform_.removeDomain(identifier, token));
    // The bare organization id is never among the wanted identifiers, so it is removed too. It
    // does not parse, and its database is the older "state.sqlite".
    const auto parsed = DriveDomainID::parse(identifier);
    DriveDomainFiles::removeStore(parsed ? files.state(parsed->bucket) : files.directory / "state.sqlite");
  }
  // A state database that a call still held when its domain went stays until
  // a later sync finds it unheld.
  std::vector<std::filesystem::path> listed;
  for (const auto& bucket : buckets) listed.push_back(files.state(bucket));
  for (const auto& store : files.stores())
    if (std::find(listed.begin(), listed.end(), store) == listed.end()) DriveDomainFiles::removeStore(store);
  // wanted[i] was made from buckets[i], so one index serves both. The registered list predates the
  // removals, but those touched only unwanted identifiers, so it still answers this check
  // correctly.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (contains(registered, wanted[i])) continue;
    platform_.addDomain(wanted[i], DriveDomainID::displayName(buckets[i], own), token);
  }
}

std::optional<std::string> DriveFinderController::ownBucket(std::stop_token token) {
  const auto session = platform_.currentSession(token);
  const auto answer = send(DriveOwnBucket::request(apiUrl_, session.accessToken), token);
  // The result is either a failure, thrown so that syncSpaces stops before it changes a domain, or
  // the bucket, where none is a valid answer.
  auto read = DriveOwnBucket::read(answer.status, answer.body);
  if (auto* failure = std::get_if<DriveKeyAnswer::Failure>(&read)) throw std::move(*failure);
  return std::get<std::optional<std::string>>(read);
}

bool DriveFinderController::removeDomainsUndoing(const std::string& orgId, std::stop_token token) {
  std::vector<std::string> registered;
  try {
    registered = domainsOf(orgId, token);
  } catch (...) {
    return false;
  }
  bool removedAll = true;
  // One failed removal does not stop the others. The caller needs the combined result to decide
  // whether the folder and key can go.
  for (const auto& identifier : registered) {
    try {
      noteKept(platform_.removeDomain(identifier, token));
    } catch (...) {
      removedAll = false;
    }
  }
  return removedAll;
}

Phase DriveFinderController::turningOn(std::stop_token token, std::vector<DriveKeyRecord>* revoked) {
  // Runs before the session is checked, and fills the caller's list before any early return, so
  // resetting can read it whatever phase comes back.
  auto revokedNow = revokingListed(token);
  if (revoked) *revoked = std::move(revokedNow);
  DriveFinderPlatform::Session session;
  try {
    session = platform_.currentSession(token);
  } catch (...) {
    return Phase::failed(describe(std::current_exception()));
  }
  if (!session.orgId) return Phase::failed(DriveFinderError::noOrganization().description());
  return turningOnWith(session, token);
}

Phase DriveFinderController::turningOnWith(const DriveFinderPlatform::Session& session, std::stop_token token) {
  // The session must have an organization; turningOn checks that before calling.
  const std::string org = *session.orgId;
  std::filesystem::path container;
  std::vector<std::string> registered;
  try {
    container = platform_.containerURL();
    registered = domainsOf(org, token);
  } catch (...) {
    return Phase::failed(describe(std::current_exception()));
  }
  const DriveDomainFiles files(container, org);

  // The key already in the folder, when it still belongs to this user.
  const auto config = readOrAbsent([&] { return DriveDomainConfig::loadFrom(files.config()); });
  const auto credentials = readOrAbsent([&] { return DriveFileCredentialStore(container).load(org); });
  const auto subject = StoredSession::subjectOf(session.accessToken);
  // A key without actsAs is accepted for any user of the organization. Otherwise the token's
  // subject must match: a key for "u1" is not reused when the subject is "u2" or absent.
  if (config && credentials && (!config->actsAs || (subject && *subject == *config->actsAs))) {
    try {
      syncSpaces(org, token);
      platform_.setDriveOrgId(org);
      return Phase::on();
    } catch (const DriveS3Error& error) {
      // Only a refused key falls through to minting. Any other failure returns here, with the
      // existing key and its folder kept.
      if (error.kind() != DriveS3Error::Kind::unauthorized) return Phase::failed(error.description());
      // The store refused the key: mint a new one.
    } catch (...) {
      return Phase::failed(describe(std::current_exception()));
    }
  }

  // Mint: clear the organization first.
  for (const auto& identifier : registered) {
    // A failed removal returns before the folder is forgotten, so a domain that stays still has
    // its files.
    try {
      noteKept(platform_.removeDomain(identifier, token));
    } catch (...) {
      return Phase::failed(describe(std::current_exception()));
    }
  }
  // The old folder goes before the new files are written into the same path. A note about the old
  // key does not stop the minting.
  if (auto forgotten = forget(files.directory, token)) note(*forgotten);

  DriveKeyAnswer::Minted minted;
  try {
    // A failure in this block returns without an undo, because no new file or domain has been made
    // yet.
    const auto answer = send(DriveKeyRequests::create(apiUrl_, session.accessToken,
                                                      "Quillmere Vabe: Drive in Finder on " + platform_.machineName()),
                             token);
    auto read = DriveKeyAnswer::minted(answer.status, answer.contentType, answer.body);
    if (auto* failure = std::get_if<DriveKeyAnswer::Failure>(&read)) return Phase::failed(failure->description());
    minted = std::get<DriveKeyAnswer::Minted>(std::move(read));
  } catch (...) {
    return Phase::failed(describe(std::current_exception()));
  }

  try {
    // Both files must be saved before the sync, which reads the endpoint and credentials back from
    // the folder. The organization is stored last, once its domains are in step.
    DriveDomainConfig{minted.endpoint, org, minted.credentials.accessKeyId, minted.actsAs}.saveTo(files.config());
    DriveFileCredentialStore(container).save(minted.credentials, org);
    syncSpaces(org, token);
    platform_.setDriveOrgId(org);
    return Phase::on();
  } catch (...) {
    const std::string cause = describe(std::current_exception());
    // Domains are undone first. If one may remain, the folder and key are kept for it and the
    // organization is stored, so that a later turnOff can find them.
    if (!removeDomainsUndoing(org, token)) {
      platform_.setDriveOrgId(org);
      return Phase::failed(DriveFinderKeptLocation{cause}.description());
    }
    DriveDomainFiles::removeFolder(files.directory);
    // The key is rebuilt from the minted answer, as domain.json has just been deleted with its
    // folder.
    const auto unrevoked = revokeOrList({org, minted.credentials.accessKeyId, minted.actsAs}, token);
    if (unrevoked) return Phase::failed(DriveFinderUndone{cause, *unrevoked}.description());
    return Phase::failed(cause);
  }
}

}  // namespace VabeKit
