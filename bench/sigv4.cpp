// Signing cost of a typical GET and a PUT with a precomputed payload hash, and
// beside each the same request signed by botocore (Debian's python3-botocore),
// timed inside Python over many rounds and reported per signature.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveSigV4.h"
#include "support/ChildProcess.h"

using namespace VabeKit;

namespace {

const DriveS3Credentials kKey{"AKIDVABEBENCH0000001", "bench/secret+value0123456789abcdefghijklm"};
const platform::Date kWhen = platform::dateFromSeconds(1741338300);  // 20250307T090500Z
const std::string kBodyHash = lowercaseHex(DriveSHA256::hash(std::string_view("contents of the file")));

SigV4Signer::Request getRequest() {
  return {"GET", "drive.example:8443", "/s3/docs/" + SigV4Signer::uriEncodePath("reports/2025/March summary.pdf"),
          {}, {}, std::string(DriveSHA256::emptyHex)};
}

SigV4Signer::Request putRequest() {
  return {"PUT",
          "drive.example:8443",
          "/s3/docs/" + SigV4Signer::uriEncodePath("reports/2025/March summary.pdf"),
          {},
          {{"Content-Type", "application/pdf"}, {"If-None-Match", "*"}, {"x-amz-meta-quillmere-move", "C0FFEE"}},
          kBodyHash};
}

void BM_SignGet(benchmark::State& state) {
  const SigV4Signer signer(kKey, "auto", "s3");
  const auto request = getRequest();
  for (auto _ : state) benchmark::DoNotOptimize(signer.sign(request, kWhen));
}
BENCHMARK(BM_SignGet);

void BM_SignPut(benchmark::State& state) {
  const SigV4Signer signer(kKey, "auto", "s3");
  const auto request = putRequest();
  for (auto _ : state) benchmark::DoNotOptimize(signer.sign(request, kWhen));
}
BENCHMARK(BM_SignPut);

// botocore hashes the body itself; it gets the bytes whose hash we precomputed.
void botocore(benchmark::State& state, const std::string& method, const SigV4Signer::Headers& headers,
              const std::string& body) {
  constexpr int kRounds = 5000;
  nlohmann::json spec = {
      {"method", method}, {"scheme", "http"}, {"host", "drive.example:8443"}, {"path_prefix", "/s3"},
      {"bucket", "docs"}, {"key", "reports/2025/March summary.pdf"}, {"query", nlohmann::json::array()},
      {"headers", headers}, {"body_hex", lowercaseHex(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())},
      {"access_key", kKey.accessKeyId}, {"secret", kKey.secretAccessKey}, {"region", "auto"}, {"service", "s3"},
      {"amz_date", "20250307T090500Z"},
  };
  nlohmann::json job = {{"requests", nlohmann::json::array({spec})}, {"repeat", kRounds}};
  const auto script = testsupport::sourceDirectory() / "tests/VabeKit/client/sigv4_botocore.py";
  for (auto _ : state) {
    auto run = testsupport::runProgram({"/usr/bin/python3", script.string()}, job.dump());
    if (run.exitCode != 0) {
      state.SkipWithError("botocore could not be run");
      return;
    }
    double seconds = nlohmann::json::parse(run.output)["seconds_per_signature"];
    state.SetIterationTime(seconds);
  }
}

void BM_BotocoreSignGet(benchmark::State& state) { botocore(state, "GET", {}, ""); }
BENCHMARK(BM_BotocoreSignGet)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_BotocoreSignPut(benchmark::State& state) {
  botocore(state, "PUT", putRequest().headers, "contents of the file");
}
BENCHMARK(BM_BotocoreSignPut)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
