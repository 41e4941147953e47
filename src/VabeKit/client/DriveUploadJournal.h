#pragma once
// Where the object store client keeps the multipart uploads it has open, so
// that an upload a crash cut short can be aborted at the next start: the
// store holds the parts of an unfinished upload (and bills them) until then.
#include <string>

namespace VabeKit {

class DriveUploadJournal {
 public:
  virtual ~DriveUploadJournal() = default;
  // The upload was created; called before its first part is sent. A failure
  // here aborts the upload and fails the put.
  virtual void began(const std::string& path, const std::string& uploadId) = 0;
  // The upload was completed or aborted: nothing of it is left on the store.
  virtual void ended(const std::string& uploadId) noexcept = 0;
};

}  // namespace VabeKit
