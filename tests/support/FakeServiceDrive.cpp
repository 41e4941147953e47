// The fake service's Drive: minting and revoking Drive keys, and the own-bucket query.
#include "support/FakeService.h"

#include "support/FakeDriveEndpoint.h"
#include "platform/foundation/UUID.h"

namespace testsupport {
namespace {

// Mints and revokes Drive keys for signed-in callers and tells them their own bucket. serveDrive
// stores a FakeServiceDrive and registers the handlers; one built by FakeServiceDrive::on also
// adds each minted key to a fake endpoint and removes it on revocation. mintedKeys_ links the two
// tools, since only a key recorded there can be revoked. The drive's callbacks run with mutex_
// released.
std::string randomText(std::size_t length) {
  std::string text;
  while (text.size() < length)
    for (char c : platform::newUUIDString())
      if (c != '-') text += c;
  return text.substr(0, length);
}

}  // namespace

// The callbacks keep a reference to the endpoint, so it must outlive this drive and every copy of
// it; the bucket list is copied.
FakeServiceDrive FakeServiceDrive::on(FakeDriveEndpoint& endpoint, std::vector<std::string> buckets) {
  FakeServiceDrive drive;
  drive.endpoint = endpoint.endpoint();
  drive.mintKey = [&endpoint, buckets] {
    // Gives an id of 20 characters, 7 fixed and 13 random, and a secret of 40.
    std::pair<std::string, std::string> key{"FAKEKEY" + randomText(13), randomText(40)};
    endpoint.addKey({key.first, key.second, buckets});
    return key;
  };
  drive.onRevoke = [&endpoint](const std::string& accessKeyId) { endpoint.removeKey(accessKeyId); };
  return drive;
}

void FakeService::serveDrive(FakeServiceDrive drive) {
  {
    std::lock_guard guard(mutex_);
    // Set before the handlers are registered, because they dereference drive_ without checking it.
    drive_ = std::move(drive);
  }
  onTool("drive__s3_credentials_create", [this](const FakeToolCall& call) { return mintKey(call); });
  onTool("drive__s3_credentials_revoke", [this](const FakeToolCall& call) { return revokeKey(call); });
  onGraph("driveS3Endpoint", [this](const FakeGraphCall& call) {
    if (!sessionOf(call.accessToken)) return FakeServiceReply::graphError("Unauthenticated", "UNAUTHENTICATED");
    std::lock_guard guard(mutex_);
    const auto& own = drive_->ownBucket;
    // Without an own bucket the field is still there, as JSON null.
    return FakeServiceReply::data("driveS3Endpoint", {{"bucket", own ? nlohmann::json(*own) : nlohmann::json()}});
  });
}

std::vector<FakeMintedKey> FakeService::mintedKeys() const {
  std::lock_guard guard(mutex_);
  return mintedKeys_;
}

nlohmann::json FakeService::mintKey(const FakeToolCall& call) {
  const auto session = sessionOf(call.accessToken);
  if (!session || !session->organizationId) return fakeToolError("Join an organization before minting a Drive key.");
  FakeServiceDrive drive;
  {
    std::lock_guard guard(mutex_);
    // Copied so that mintKey can be called without the lock.
    drive = *drive_;
  }
  // A drive without a mintKey callback still gets a key, but no endpoint is told of it.
  const auto key = drive.mintKey ? drive.mintKey() : std::pair{"FAKEKEY" + randomText(13), randomText(40)};
  FakeMintedKey minted{key.first, call.arguments.value("label", ""), *session->organizationId, std::nullopt, false};
  // Ties the key to this user: revokeKey then refuses others, even from the same organization.
  if (drive.actsAsUser) minted.actsAs = session->subject;
  {
    std::lock_guard guard(mutex_);
    mintedKeys_.push_back(minted);
  }
  nlohmann::json answer = {{"access_key_id", key.first}, {"secret_access_key", key.second}, {"endpoint", drive.endpoint}};
  if (minted.actsAs) answer["acts_as"] = *minted.actsAs;
  nlohmann::json result = fakeToolText(answer.dump());
  result["structuredContent"] = answer;
  return result;
}

nlohmann::json FakeService::revokeKey(const FakeToolCall& call) {
  const auto session = sessionOf(call.accessToken);
  const std::string id = call.arguments.value("access_key_id", "");
  std::function<void(const std::string&)> onRevoke;
  {
    std::lock_guard guard(mutex_);
    // Points into mintedKeys_, so it is good only under this lock; a push_back could move the
    // elements.
    FakeMintedKey* found = nullptr;
    for (auto& key : mintedKeys_)
      if (key.accessKeyId == id && !key.revoked) found = &key;
    // A key of another organization or user is not the caller's to see.
    if (!session || !found || found->organizationId != session->organizationId ||
        (found->actsAs && *found->actsAs != session->subject))
      return fakeToolError("There is no S3 credential of yours with the access key id " + id + ".");
    // Marked before the callback runs, so a second revocation finds no live key and gets the error
    // instead of calling onRevoke again.
    found->revoked = true;
    onRevoke = drive_->onRevoke;
  }
  if (onRevoke) onRevoke(id);
  nlohmann::json result = fakeToolText(nlohmann::json{{"revoked", true}, {"access_key_id", id}}.dump());
  return result;
}

}  // namespace testsupport
