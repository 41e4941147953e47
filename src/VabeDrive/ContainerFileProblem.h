#pragma once
// Why the engine could not be built from the files the app left in the
// container. The system sees only "not authenticated"; this rides along as the
// error's underlying error, so a person can be told which file is wrong and how.
#include <filesystem>
#include <string>

#include "VabeKit/Error.h"

namespace VabeDrive {

class ContainerFileProblem : public VabeKit::Error {
 public:
  enum class Kind {
    badIdentifier,   // the domain identifier is not "organization/bucket"
    noConfig,        // no domain.json
    endpointNotURL,  // domain.json's endpoint is not a URL with a host
    noKey,           // no key stored for the organization
  };

  ContainerFileProblem(Kind kind, std::filesystem::path file, std::string detail = {})
      : Error(describe(kind, file, detail)), kind_(kind), file_(std::move(file)), detail_(std::move(detail)) {}

  Kind kind() const noexcept { return kind_; }
  // The file concerned; empty for a bad identifier.
  const std::filesystem::path& file() const noexcept { return file_; }
  // The endpoint text, or the identifier, as found.
  const std::string& detail() const noexcept { return detail_; }

 private:
  static std::string describe(Kind kind, const std::filesystem::path& file, const std::string& detail) {
    switch (kind) {
      case Kind::badIdentifier: return "the domain identifier \"" + detail + "\" is not organization/bucket";
      case Kind::noConfig: return "there is no " + file.string();
      case Kind::endpointNotURL: return "the endpoint \"" + detail + "\" in " + file.string() + " is not a URL";
      case Kind::noKey: return "no Drive key is stored in " + file.string();
    }
    return "the container files cannot be used";
  }

  Kind kind_;
  std::filesystem::path file_;
  std::string detail_;
};

}  // namespace VabeDrive
