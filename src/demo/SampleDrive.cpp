/*
 * Builds the demo's world in the constructor and takes it down in the destructor. The private
 * folder comes first, then the endpoint with its sample objects, then the service that mints keys
 * for that endpoint, and last the app-group container inside the folder. Later steps use what
 * earlier ones made, so the order matters.
 */
#include "demo/SampleDrive.h"

#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/domain/DriveDomain.h"
#include "platform/fileprovider/AppGroupContainer.h"
#include "platform/posix/OwnerOnlyFiles.h"
#include "platform/posix/PrivateTemporaryFolder.h"

namespace demo {

namespace {

// A key made up for this run: nothing built in, nothing worth keeping.
std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("no random bytes");
  return VabeKit::lowercaseHex(random);
}

}  // namespace

SampleDrive::SampleDrive() {
  folder_ = platform::makePrivateTemporaryFolder("vabe-drive-demo-");

  testsupport::FakeDriveSettings settings;
  settings.buckets = {bucket};
  // Eight random bytes give 16 hex digits, so the id has 20 characters with its prefix; the
  // secret's 20 bytes give 40.
  settings.accessKeyId = "DEMO" + randomHex(8);
  settings.secretAccessKey = randomHex(20);
  settings.requestLogLimit = 1000;
  endpoint_ = std::make_unique<testsupport::FakeDriveEndpoint>(settings);

  auto& sample = *endpoint_;
  sample.putObject("Welcome.txt", "Welcome to Vabe Drive.\nThis bucket is served by the fake Drive endpoint.\n",
                   {.contentType = "text/plain"});
  sample.putObject("projects/roadmap.md", "# Roadmap\n- finder drive\n- demo\n", {.contentType = "text/markdown"});
  sample.putObject("projects/budget.csv", "item,amount\nservers,1200\n", {.contentType = "text/csv"});
  sample.putObject("photos/2024/beach.jpg", std::string(2048, '\xff'), {.contentType = "image/jpeg"});
  sample.putObject("reports/q1.txt", "first quarter\n", {.contentType = "text/plain"});
  sample.putObject("reports/q2.txt", "second quarter\n", {.contentType = "text/plain"});
  sample.generateObjects(60, {.prefix = "archive/", .foldersPerLevel = 2, .depth = 1});

  // The service signs the demo's user in, in the demo's organization, and mints Drive
  // keys that reach the bucket.
  service_ = std::make_unique<testsupport::FakeService>();
  service_->setUser({userId, userEmail, org});
  auto drive = testsupport::FakeServiceDrive::on(*endpoint_, {bucket});
  drive.ownBucket = bucket;
  service_->serveDrive(std::move(drive));

  // Has to come before the lookup below, which then finds the container inside the private folder.
  platform::AppGroupContainers::useFolder(containers());
  const auto container = platform::containerURLForSecurityApplicationGroupIdentifier(
      std::string(VabeKit::DriveDomainFiles::appGroup));
  if (!container) throw std::runtime_error("no app-group container can be made in " + containers().string());
  container_ = *container;
  // localFile() writes in here and does not create the folder itself.
  platform::createDirectoriesOwnerOnly(folder_ / "files");
}

SampleDrive::~SampleDrive() {
  // The service goes first, since it mints its keys at the endpoint.
  service_.reset();
  endpoint_.reset();
  // Takes the error of a failed removal, because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path SampleDrive::organizationFolder() const {
  return VabeKit::DriveDomainFiles(container_, org).directory;
}

std::filesystem::path SampleDrive::localFile(const std::string& name, const std::string& contents) const {
  const auto file = folder_ / "files" / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
  // A failed open or write leaves the stream in a failed state, so this one check after the flush
  // covers both.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  return file;
}

}  // namespace demo
