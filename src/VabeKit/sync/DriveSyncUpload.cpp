// Uploads under a write condition, also on stores that ignore the condition:
// there the engine checks it with a HEAD just before the upload, as the
// client does before a multipart upload.
#include "VabeKit/sync/DriveSync.h"
#include "VabeKit/sync/DriveSyncS3Failures.h"

namespace VabeKit {

DriveUpload DriveSync::upload(const std::string& path, const std::filesystem::path& contents,
                              const std::string& mimeType, const DriveWriteCondition& condition,
                              const DriveProgress& progress, std::stop_token stop) {
  const std::int64_t size = DriveS3Client::sizeOf(contents);
  // A multipart upload checks its condition itself before the first part.
  if (condition.kind() != DriveWriteCondition::Kind::none && size <= client_.partSize() &&
      !honoursConditionalWrites(stop)) {
    const auto server = current(path, stop);
    const bool holds = condition.kind() == DriveWriteCondition::Kind::absent
                           ? !server
                           : server && server->etag == condition.etagValue();
    if (!holds) throw DriveS3Error::preconditionFailed();
  }
  try {
    return client_.upload(path, contents, mimeType, condition, progress, stop);
  } catch (const DriveS3Error& error) {
    if (!error.requestSent()) throw;
    // Cut short once its bytes had gone: stored all the same, or shut out for good.
    if (auto etag = storedAfterCutShort(path, size, condition, error.sentEtag())) return {*etag, size};
    throw DriveS3Error::cancelled();
  }
}

bool DriveSync::honoursConditionalWrites(std::stop_token stop) {
  if (auto known = capabilities_.conditionalWrites()) return *known;
  try {
    const bool honours = client_.checksConditionalWrites(stop);
    capabilities_.setConditionalWrites(honours);
    return honours;
  } catch (const DriveS3Error& error) {
    if (DriveSyncS3Failures::isPassing(error)) throw;
    return false;  // a store that refuses the probe outright: check by HEAD, and ask again next time
  }
}

}  // namespace VabeKit
