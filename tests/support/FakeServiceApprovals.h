#pragma once
// The service's side of approval decisions on a FakeService: the mutations
// approveApproval and denyApproval over approvals a test adds, each decided
// once.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/FakeService.h"

namespace testsupport {

class FakeApprovals {
 public:
  // Answers both mutations on `service` from now on; the value must outlive the service's use.
  explicit FakeApprovals(FakeService& service);

  // A pending approval (status "PENDING").
  void add(const std::string& approvalId);
  // The approval can no longer be decided: its status becomes "EXPIRED".
  void expire(const std::string& approvalId);
  // "PENDING", "APPROVED", "DENIED" or "EXPIRED"; none for an id never added.
  std::optional<std::string> status(const std::string& approvalId) const;

 private:
  FakeServiceReply decide(const FakeGraphCall& call, const std::string& field, const std::string& success,
                          const std::string& decided);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> statuses_;
};

}  // namespace testsupport
