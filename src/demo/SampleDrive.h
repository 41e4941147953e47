#pragma once
// The demo's world: the fake Drive endpoint serving a sample bucket on 127.0.0.1, the
// fake service (sign-in, Drive keys) in front of it, and a private temporary folder for
// the app's configuration folder, the app-group containers and the demo's own files.
// Nothing is laid by hand: the app signs in and turns Drive in Finder on, as a user does.
#include <filesystem>
#include <memory>
#include <string>

#include "support/FakeDriveEndpoint.h"
#include "support/FakeService.h"

namespace demo {

class SampleDrive {
 public:
  static constexpr const char* org = "org_demo";
  static constexpr const char* bucket = "docs";
  // The demo's user, shown by the address they sign in with.
  static constexpr const char* userId = "user_demo";
  static constexpr const char* userEmail = "demo@example.com";

  // Starts the endpoint and the service, and fills the bucket.
  SampleDrive();
  // Stops both and removes the private folder with all it holds: nothing stays behind.
  ~SampleDrive();
  SampleDrive(const SampleDrive&) = delete;
  SampleDrive& operator=(const SampleDrive&) = delete;

  std::string domain() const { return std::string(org) + "/" + bucket; }
  testsupport::FakeDriveEndpoint& endpoint() { return *endpoint_; }
  testsupport::FakeService& service() { return *service_; }
  std::string endpointURL() const { return endpoint_->endpoint(); }
  // The private folder that holds everything below and the demo's own files.
  const std::filesystem::path& folder() const { return folder_; }
  // The app's configuration folder (token.json, the app's settings).
  std::filesystem::path configFolder() const { return folder_ / "config"; }
  // Where app-group containers lie, and the demo's container in there.
  std::filesystem::path containers() const { return folder_ / "containers"; }
  const std::filesystem::path& container() const { return container_; }
  std::filesystem::path organizationFolder() const;
  // A local file of the demo's, written now.
  std::filesystem::path localFile(const std::string& name, const std::string& contents) const;
  std::size_t objectCount() const { return endpoint_->objectCount(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path container_;
  std::unique_ptr<testsupport::FakeDriveEndpoint> endpoint_;
  std::unique_ptr<testsupport::FakeService> service_;  // after the endpoint: it mints keys there
};

}  // namespace demo
