// The object store client's readers of the store's answers: listings, bucket
// lists, metadata headers, error documents, upload, copy and batch-delete
// results and the feed, each reached through the client's own operations over
// a transport that answers with the fuzzer's bytes. An answer gives a result
// or the client's error (DriveS3Error), never anything else, and never hangs.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include "VabeKit/client/DriveS3Client.h"
#include "fuzz/FuzzInput.h"
#include "platform/posix/PrivateTemporaryFolder.h"

using namespace VabeKit;
namespace fs = std::filesystem;

namespace {

// Each request takes the next answer from the input: a status choice, header
// lines ("name: value") up to a NUL, then the body up to a NUL. An input that
// ran out answers 500.
class FuzzTransport final : public DriveHTTPTransport {
 public:
  explicit FuzzTransport(fuzzing::FuzzInput& input) : input_(input) {}

  DriveHTTPResponse send(const platform::URLRequest&, const DriveHTTPBody&, std::stop_token) override {
    return next();
  }
  DriveHTTPResponse download(const platform::URLRequest&, const fs::path& destination, std::stop_token) override {
    DriveHTTPResponse response = next();
    if (response.isSuccess()) {
      std::ofstream(destination, std::ios::binary).write(reinterpret_cast<const char*>(response.body.data()),
                                                         static_cast<std::streamsize>(response.body.size()));
      response.body.clear();
    }
    return response;
  }

 private:
  DriveHTTPResponse next() {
    if (input_.empty() || ++answered_ > 64) return DriveHTTPResponse(500, {}, {});
    static const std::int64_t statuses[] = {200, 200, 200, 204, 206, 304, 400, 403, 404, 405, 409, 412, 500, 501, 503, 0};
    const std::int64_t status = statuses[input_.byte() % 16];
    DriveHTTPResponse::Headers headers;
    std::string block = input_.textUntil('\0');
    for (std::size_t start = 0; start < block.size();) {
      std::size_t end = block.find('\n', start);
      if (end == std::string::npos) end = block.size();
      const std::string line = block.substr(start, end - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        headers[line.substr(0, colon)] = line.substr(value);
      }
      start = end + 1;
    }
    const std::string body = input_.textUntil('\0');
    return DriveHTTPResponse(status, headers, Data(body.begin(), body.end()));
  }

  fuzzing::FuzzInput& input_;
  int answered_ = 0;
};

const fs::path& scratch() {
  static const fs::path folder = platform::makePrivateTemporaryFolder("vabe-fuzz-");
  return folder;
}

// A file of ten bytes: above the part size below, so its upload goes in parts.
const fs::path& upload() {
  static const fs::path file = [] {
    const fs::path path = scratch() / "upload.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    return path;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t operation = input.byte();
  auto transport = std::make_shared<FuzzTransport>(input);
  DriveS3Client client(DriveS3Config(*platform::URL::make("https://drive.example/s3"), {"key", "secret"}, "docs", "auto"),
                       transport, std::make_shared<DriveChangesJSON>(), operation & 0x80 ? 4 : 64,
                       [] { return platform::dateFromSeconds(1741338300); });
  try {
    switch (operation % 13) {
      case 0: (void)client.listBuckets({}); break;
      case 1: (void)client.list("docs/", "/", std::nullopt, 1000, {}); break;
      case 2: (void)client.listAll("", {}); break;
      case 3: (void)client.listWhole("", "/", {}); break;
      case 4: (void)client.head("a b.txt", {}); break;
      case 5: (void)client.get("a.txt", scratch() / "fetched", {}); break;
      case 6:
        (void)client.put("a.txt", upload(), "text/plain", DriveWriteCondition::none(), {}, {});
        break;
      case 7:
        (void)client.put("a.txt", upload(), "text/plain", DriveWriteCondition::etag("e1"), {}, {});
        break;
      case 8: (void)client.copyFrom("a.txt", "b.txt", DriveWriteCondition::none(), "e1", std::nullopt, {}); break;
      case 9: (void)client.deleteItem(std::vector<std::string>{"a", "b&c"}, {}); break;
      case 10: (void)client.checksConditionalDeletes({}); break;
      case 11: (void)client.moveFrom("a/", "b/", {}); break;
      case 12: (void)client.changesSince(7, 500, {}); break;
    }
  } catch (const DriveS3Error& error) {
    (void)error.description();
  }
  return 0;
}
