/*
 * Keeps a status per approval id and answers the approve and deny mutations from it. Both handlers
 * go through one decision routine, which moves a pending entry to its final status and reports any
 * other state without changing it. Tests and handlers may be on different threads, so the map is
 * used under the mutex.
 */
#include "support/FakeServiceApprovals.h"

namespace testsupport {

FakeApprovals::FakeApprovals(FakeService& service) {
  service.onGraph("approveApproval", [this](const FakeGraphCall& call) {
    return decide(call, "approveApproval", "ApproveApprovalSuccess", "APPROVED");
  });
  service.onGraph("denyApproval", [this](const FakeGraphCall& call) {
    return decide(call, "denyApproval", "DenyApprovalSuccess", "DENIED");
  });
}

void FakeApprovals::add(const std::string& approvalId) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Adding a known id again makes it pending once more, whatever was decided before.
  statuses_[approvalId] = "PENDING";
}

void FakeApprovals::expire(const std::string& approvalId) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An id never added gets an entry here too, so it is then answered as expired, not as NotFound.
  statuses_[approvalId] = "EXPIRED";
}

std::optional<std::string> FakeApprovals::status(const std::string& approvalId) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = statuses_.find(approvalId);
  if (found == statuses_.end()) return std::nullopt;
  return found->second;
}

FakeServiceReply FakeApprovals::decide(const FakeGraphCall& call, const std::string& field,
                                       const std::string& success, const std::string& decided) {
  // value() throws on anything but an object, so missing variables become a null input and end in
  // the BAD_USER_INPUT answer.
  const nlohmann::json input = call.variables.is_object() ? call.variables.value("input", nlohmann::json()) : nullptr;
  if (!input.is_object() || !input.contains("approvalId") || !input["approvalId"].is_string()) {
    return FakeServiceReply::graphError("input.approvalId is required", "BAD_USER_INPUT");
  }
  const std::string id = input["approvalId"];
  // Held from lookup to update, so of two simultaneous decisions only one finds PENDING.
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = statuses_.find(id);
  if (found == statuses_.end()) {
    return FakeServiceReply::data(field, {{"__typename", "NotFound"}, {"message", "no approval " + id}});
  }
  // Tested before the general check below, which would otherwise report an expired approval as
  // already decided.
  if (found->second == "EXPIRED") {
    return FakeServiceReply::data(field, {{"__typename", success}, {"approval", {{"status", "EXPIRED"}}}});
  }
  // After an approve, a later deny gets ApprovalAlreadyDecided with status APPROVED, and the entry
  // stays APPROVED.
  if (found->second != "PENDING") {
    return FakeServiceReply::data(field, {{"__typename", "ApprovalAlreadyDecided"},
                                          {"approval", {{"status", found->second}}},
                                          {"message", "already decided"}});
  }
  found->second = decided;
  return FakeServiceReply::data(field, {{"__typename", success}, {"approval", {{"status", decided}}}});
}

}  // namespace testsupport
