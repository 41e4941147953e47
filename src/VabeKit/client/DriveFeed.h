#pragma once
// The service's change feed: its records (one change, one page, the answer as
// a whole), the decoder interface the object store client holds, and the
// decoder of the feed's JSON answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VabeKit/Data.h"
#include "VabeKit/model/DriveItem.h"

namespace VabeKit {

struct DriveChange {
  // What happened; feed texts compare exactly, so "PUT" is other("PUT").
  class Kind {
   public:
    enum class Case { other, put, move, deleteItem, expire, access };

    explicit Kind(std::string_view feedText);
    static Kind other(std::string text) { return Kind(Case::other, std::move(text)); }
    static Kind put() { return Kind(Case::put, {}); }
    static Kind move() { return Kind(Case::move, {}); }
    static Kind deleteItem() { return Kind(Case::deleteItem, {}); }
    static Kind expire() { return Kind(Case::expire, {}); }
    static Kind access() { return Kind(Case::access, {}); }

    Case value() const noexcept { return value_; }
    // The payload of `other`; empty for the named cases.
    const std::string& otherText() const noexcept { return text_; }
    // The feed text of the kind.
    std::string description() const;

    bool operator==(const Kind&) const = default;

   private:
    Kind(Case value, std::string text) : value_(value), text_(std::move(text)) {}
    Case value_;
    std::string text_;
  };

  std::int64_t seq = 0;
  Kind kind = Kind::other({});
  std::string path{};  // for a move, the new key
  std::optional<std::string> fromPath{};
  std::optional<std::string> fileId{};
  std::optional<std::string> versionId{};
  std::optional<std::int64_t> sizeBytes{};
  std::optional<std::string> mimeType{};
  std::optional<std::string> etag{};  // unquoted

  bool operator==(const DriveChange&) const = default;

  // The object the change leaves at `path`, when the feed gave both its etag and its size.
  std::optional<DriveObject> object() const;
};

struct DriveFeedPage {
  std::vector<DriveChange> changes{};
  std::int64_t next = 0;  // the position to ask from for the following page
  bool hasMore = false;
  std::optional<std::int64_t> head{};

  bool operator==(const DriveFeedPage&) const = default;
};

// A page of the feed, or word that the endpoint offers no feed. An answer
// that is neither is an absent DriveFeedAnswer.
struct DriveFeedAnswer {
  enum class Kind { page, unavailable };

  Kind kind = Kind::unavailable;
  DriveFeedPage page{};  // meaningful for Kind::page only; empty otherwise

  static DriveFeedAnswer withPage(DriveFeedPage page) { return {Kind::page, std::move(page)}; }
  static DriveFeedAnswer unavailable() { return {Kind::unavailable, {}}; }

  bool operator==(const DriveFeedAnswer&) const = default;
  std::string description() const;
};

class DriveFeedDecoding {
 public:
  virtual ~DriveFeedDecoding() = default;
  // `since` is the position the page was asked from.
  virtual std::optional<DriveFeedAnswer> decode(std::int64_t status, const std::optional<std::string>& contentType,
                                                const Data& body, std::int64_t since) const = 0;
};

// Reads the feed's JSON answer. A page is cut at its first unreadable row.
class DriveChangesJSON final : public DriveFeedDecoding {
 public:
  DriveChangesJSON() = default;
  std::optional<DriveFeedAnswer> decode(std::int64_t status, const std::optional<std::string>& contentType,
                                        const Data& body, std::int64_t since) const override;
};

}  // namespace VabeKit
