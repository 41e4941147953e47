// The container files the Mac app leaves for the extension: domain.json and
// credential.json. Any bytes read as the record or fail with a
// DriveDomainDataError whose text is made from the source, the kind, the key
// and the position alone: never a byte of the file, which may hold a secret.
#include <cstddef>
#include <cstdint>

#include "VabeKit/client/DriveS3Credentials.h"
#include "VabeKit/domain/DriveDomain.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

namespace {

const std::string source = "\"/container/Drive/org/domain.json\"";

template <class Record>
void read(const Data& bytes) {
  try {
    const auto record = DriveDomainJSON::decode<Record>(bytes, source);
    // What reads back writes out again and reads as the same record.
    const Data written = DriveDomainJSON::encode(nlohmann::json(record), source, 2);
    fuzzing::require(DriveDomainJSON::decode<Record>(written, source) == record, "a record survives a round trip");
  } catch (const DriveDomainDataError& error) {
    const DriveDomainDataError rebuilt(error.source(), error.kind(), error.key(), error.line(), error.column());
    fuzzing::require(std::string(error.what()) == rebuilt.what(), "the error text quotes nothing of the file");
    fuzzing::require(error.source() == source, "the error names its source");
  }
  // Anything else escaping is a failure the fuzzer reports as a crash.
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Data bytes(data, data + size);
  read<DriveDomainConfig>(bytes);
  read<DriveS3Credentials>(bytes);
  return 0;
}
