// Uploads: one PUT up to the part size, a multipart upload above it.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "platform/foundation/UUID.h"
#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "VabeKit/client/DriveS3ClientDetail.h"
#include "VabeKit/client/DriveS3XML.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileVersion.h"
#include "platform/posix/TemporaryDirectory.h"
#include "platform/posix/WorkFolder.h"
#include "platform/tasks/Task.h"

namespace VabeKit {
namespace {

namespace fs = std::filesystem;

const std::string kEmptyHex(DriveSHA256::emptyHex);
constexpr std::size_t kCopyChunk = 1 << 20;  // 1 MiB
// The abort is a courtesy to the store: it must not hold a failed upload for long.
constexpr std::chrono::seconds kAbortTimeout(15);

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count, const fs::path& file) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot write " + file.string());
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// The local file being put, open as the version the upload first saw. What is
// read from it is that version, or the read fails with fileChanged: the file
// ended before that version's size, or no longer is that version when looked at.
class UploadSource {
 public:
  UploadSource(const fs::path& file, const platform::FileVersion& version) : file_(file), version_(version) {
    fd_.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_.get() < 0) throwErrno("cannot open " + file.string());
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto opened = platform::FileVersion::ofOpen(fd_.get());
    if (opened != version_) throw changed(version_.changeTo(opened));
  }

  // Up to `count` bytes, at least one while `count` is.
  std::size_t read(std::uint8_t* into, std::size_t count) {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), into, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwErrno("cannot read the file to upload");
      if (n == 0 && count > 0) throw changed(version_.changeTo(platform::FileVersion::ofOpen(fd_.get())));
      return static_cast<std::size_t>(n);
    }
  }

  // Throws fileChanged when the file, or what its name leads to, is no longer the version read.
  void checkUnchanged() const {
    if (auto how = version_.changeSince(fd_.get(), file_)) throw changed(std::move(*how));
  }

 private:
  DriveS3Error changed(std::string how) const { return DriveS3Error::fileChanged(file_.string(), std::move(how)); }

  fs::path file_;
  platform::FileVersion version_;
  // Its close is never checked: nothing was written through it.
  platform::FileDescriptor fd_;
};

// The lowercase hex SHA-256 of the whole file, which must stay `version` while it is read.
std::string hashOfVersion(const fs::path& file, const platform::FileVersion& version) {
  UploadSource source(file, version);
  DriveSHA256 hasher;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunk);
  for (std::int64_t remaining = version.size; remaining > 0;) {
    const auto n = source.read(buffer.get(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, kCopyChunk)));
    hasher.update(buffer.get(), n);
    remaining -= static_cast<std::int64_t>(n);
  }
  source.checkUnchanged();
  return lowercaseHex(hasher.finalize());
}

// A part staged on disk and the lowercase hex SHA-256 of its bytes.
struct StagedPart {
  fs::path url;
  std::string hash;
};

// Stages the parts of one upload, one at a time, in a work folder of its own
// that only this user can enter; each part file is readable by this user only.
// The folder and whatever is left in it go when the stager does, or, after a
// crash, with the next start's sweep.
class PartStager {
 public:
  PartStager() : folder_(platform::temporaryDirectory().path, std::string(DriveS3Client::partFolderPrefix)) {}
  PartStager(const PartStager&) = delete;
  PartStager& operator=(const PartStager&) = delete;

  // Copies the next `length` bytes of the source into a fresh part file while hashing them.
  StagedPart copyPartFrom(UploadSource& source, std::int64_t length) {
    StagedPart part{folder_.path() / ("drive-part-" + platform::newUUIDString()), {}};
    // Its close is never checked: the bytes were checked as they were written.
    platform::FileDescriptor out(::open(part.url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) throw DriveS3Error::malformed("cannot write a part to " + part.url.string());
    try {
      DriveSHA256 hasher;
      std::int64_t remaining = length;
      while (remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kCopyChunk));
        const std::size_t n = source.read(buffer_.get(), want);
        hasher.update(buffer_.get(), n);
        writeAll(out.get(), buffer_.get(), n, part.url);
        remaining -= static_cast<std::int64_t>(n);
      }
      part.hash = lowercaseHex(hasher.finalize());
    } catch (...) {
      out.close();
      remove(part.url);  // half-written: nobody else knows where it is
      throw;
    }
    return part;
  }

  static void remove(const fs::path& part) {
    std::error_code ignored;
    fs::remove(part, ignored);
  }

 private:
  platform::WorkFolder folder_;
  std::unique_ptr<std::uint8_t[]> buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunk);
};

// The etag S3 gives the object a multipart upload of these parts makes: the MD5 of
// their MD5s, and their count. None when a part's etag is no MD5 (a store of
// another kind), which leaves the object's etag unknown.
std::optional<std::string> multipartEtagOf(const std::vector<std::pair<int, std::string>>& parts) {
  platform::Digest md5(platform::Digest::Algorithm::md5);
  for (const auto& [number, etag] : parts) {
    unsigned char bytes[16];
    std::size_t length = 0;
    if (etag.size() != 32 || OPENSSL_hexstr2buf_ex(bytes, sizeof bytes, &length, etag.c_str(), '\0') != 1 ||
        length != sizeof bytes)
      return std::nullopt;
    md5.update(bytes, sizeof bytes);
  }
  std::uint8_t digest[32];
  return lowercaseHex(digest, md5.finish(digest)) + "-" + std::to_string(parts.size());
}

std::string completionDocument(const std::vector<std::pair<int, std::string>>& parts) {
  std::string document = "<CompleteMultipartUpload>";
  for (const auto& [number, etag] : parts) {
    document += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>\"" +
                detail::xmlEscaped(etag) + "\"</ETag></Part>";
  }
  document += "</CompleteMultipartUpload>";
  return document;
}

}  // namespace

DriveHeaders DriveS3Client::conditionHeaders(const DriveWriteCondition& condition) {
  switch (condition.kind()) {
    case DriveWriteCondition::Kind::etag: return {{"If-Match", "\"" + condition.etagValue() + "\""}};
    case DriveWriteCondition::Kind::absent: return {{"If-None-Match", "*"}};
    case DriveWriteCondition::Kind::none: break;
  }
  return {};
}

std::string DriveS3Client::etagOf(const DriveHTTPResponse& response) {
  auto found = response.headers.find("etag");
  if (found == response.headers.end() || found->second.empty()) throw DriveS3Error::malformed("no ETag");
  return unquoteEtag(found->second);
}

std::string DriveS3Client::put(const std::string& path, const std::filesystem::path& from,
                               const std::string& mimeType, const DriveWriteCondition& condition,
                               const DriveProgress& progress, std::stop_token stop) const {
  return upload(path, from, mimeType, condition, progress, stop).etag;
}

DriveUpload DriveS3Client::upload(const std::string& path, const std::filesystem::path& from,
                                  const std::string& mimeType, const DriveWriteCondition& condition,
                                  const DriveProgress& progress, std::stop_token stop) const {
  // Everything sent is this version of the file: the hash, the body and the size.
  const auto version = platform::FileVersion::at(from);
  const std::int64_t size = version.size;
  if (size > partSize_) return {multipartPut(path, from, version, mimeType, condition, progress, stop), size};

  const std::string hash = hashOfVersion(from, version);
  DriveHeaders headers = conditionHeaders(condition);
  headers["Content-Type"] = mimeType;
  DriveHTTPResponse response;
  try {
    // The transport ends the body short, so that the store keeps nothing, once the file is no longer this version.
    response = send("PUT", path, {}, headers, hash, DriveHTTPBody::file(from, version), stop);
  } catch (const DriveS3Error& error) {
    // Cut short once every byte had gone: the store may hold them, under the MD5 of those bytes.
    if (!error.requestSent()) throw;
    throw DriveS3Error::cancelledAfterSending(DriveContentTag::plainEtagIfUnchanged(from, hash));
  }
  if (progress) progress(size);
  return {etagOf(response), size};
}

std::string DriveS3Client::multipartPut(const std::string& path, const std::filesystem::path& from,
                                        const platform::FileVersion& version, const std::string& mimeType,
                                        const DriveWriteCondition& condition, const DriveProgress& progress,
                                        std::stop_token stop) const {
  const std::int64_t size = version.size;
  // Refuse early what the completion would refuse, before any part goes up.
  // Only a missing object counts as "no object": a failed HEAD must not pass
  // for a changed file, nor let an upload that should wait go on.
  if (condition.kind() != DriveWriteCondition::Kind::none) {
    std::optional<DriveObject> current;
    try {
      current = head(path, stop);
    } catch (const DriveS3Error& error) {
      if (error.kind() != DriveS3Error::Kind::notFound) throw;
    }
    const bool holds = condition.kind() == DriveWriteCondition::Kind::absent
                           ? !current
                           : current && current->etag == condition.etagValue();
    if (!holds) throw DriveS3Error::preconditionFailed();
  }

  std::string uploadId;
  {
    DriveHeaders headers{{"Content-Type", mimeType}};
    DriveHTTPResponse response;
    try {
      response = send("POST", path, {{"uploads", ""}}, headers, kEmptyHex, DriveHTTPBody::none(), stop);
    } catch (const DriveS3Error& error) {
      if (error.requestSent()) throw DriveS3Error::cancelled();  // an upload begun makes no object yet
      throw;
    }
    const auto root = XMLNode::parse(response.body);
    const XMLNode* id = root ? root->child("UploadId") : nullptr;
    if (!id || id->text.empty()) throw DriveS3Error::malformed("CreateMultipartUpload");
    uploadId = id->text;
  }

  // Only the completion makes the object: any other request of the upload cut short leaves none.
  bool completing = false;
  const auto abandon = [&] {
    // An upload the store may still hold stays in the journal, for the next start to abort.
    if (abandonUpload(path, uploadId) && uploadJournal_) uploadJournal_->ended(uploadId);
  };
  try {
    // Kept before any part goes up, so that a crash from here on leaves an upload the next start can find.
    if (uploadJournal_) uploadJournal_->began(path, uploadId);
    std::vector<std::pair<int, std::string>> parts;
    {
      PartStager stager;
      UploadSource source(from, version);
      std::int64_t offset = 0;
      for (int number = 1; offset < size; ++number) {
        platform::checkCancellation(stop);
        const std::int64_t length = std::min(size - offset, partSize_);
        const StagedPart part = stager.copyPartFrom(source, length);
        std::string etag;
        try {
          // Parts of two versions make no version at all: a change the file shows once
          // a part is read aborts the upload, which is never completed.
          source.checkUnchanged();
          const DriveQuery query{{"partNumber", std::to_string(number)}, {"uploadId", uploadId}};
          const auto response = send("PUT", path, query, {}, part.hash, DriveHTTPBody::file(part.url), stop);
          etag = etagOf(response);
        } catch (...) {
          PartStager::remove(part.url);
          throw;
        }
        parts.emplace_back(number, std::move(etag));
        offset += length;
        if (progress) progress(offset);
        PartStager::remove(part.url);
      }
    }

    const std::string document = completionDocument(parts);
    DriveHeaders headers = conditionHeaders(condition);
    headers["Content-Type"] = "application/xml";
    completing = true;
    DriveHTTPResponse response;
    try {
      response = send("POST", path, {{"uploadId", uploadId}}, headers, detail::sha256Hex(document),
                      DriveHTTPBody::data(Data(document.begin(), document.end())), stop);
    } catch (const DriveS3Error& error) {
      if (!error.requestSent()) throw;
      throw DriveS3Error::cancelledAfterSending(multipartEtagOf(parts));
    }
    // A store may report a failed completion inside a 200 answer.
    const auto root = XMLNode::parse(response.body);
    if (root && root->name == "Error") {
      const XMLNode* code = root->child("Code");
      const XMLNode* message = root->child("Message");
      throw DriveS3Error::from(200, code ? std::optional(code->text) : std::nullopt,
                               message ? std::optional(message->text) : std::nullopt);
    }
    if (const XMLNode* etag = root ? root->child("ETag") : nullptr) {
      if (uploadJournal_) uploadJournal_->ended(uploadId);
      return unquoteEtag(etag->text);
    }
    throw DriveS3Error::malformed("CompleteMultipartUpload");
  } catch (const DriveS3Error& error) {
    abandon();
    if (error.requestSent() && !completing) throw DriveS3Error::cancelled();
    throw;
  } catch (...) {
    abandon();
    throw;
  }
}

void DriveS3Client::abortUpload(const std::string& path, const std::string& uploadId, std::stop_token stop) const {
  send("DELETE", path, {{"uploadId", uploadId}}, {}, kEmptyHex, DriveHTTPBody::none(), stop);
}

bool DriveS3Client::abandonUpload(const std::string& path, const std::string& uploadId) const {
  // Sent even when the upload failed because its task was cancelled: a token
  // of its own keeps the cancellation from dropping it, and a short timeout
  // keeps a dead connection from holding the caller.
  try {
    auto request = signedRequest("DELETE", path, {{"uploadId", uploadId}}, {}, kEmptyHex, false);
    request.timeoutInterval = kAbortTimeout;
    const auto response = transport_->send(request, DriveHTTPBody::none(), std::stop_token());
    // A store that no longer knows the upload holds nothing of it either.
    return response.isSuccess() || response.status == 404;
  } catch (...) {
    return false;  // the failure that led here is the one to report
  }
}

}  // namespace VabeKit
