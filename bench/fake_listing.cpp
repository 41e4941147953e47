// The fake Drive endpoint under a 100,000-object bucket: listing pages must cost the same wherever
// they start, so that the fake is never what a client benchmark measures.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

#include "VabeKit/model/DriveDigest.h"
#include "support/FakeDriveAuth.h"
#include "support/FakeDriveEndpoint.h"

namespace {

using testsupport::FakeDriveEndpoint;
namespace fake = testsupport::fake;

constexpr std::size_t objectCount = 100000;

FakeDriveEndpoint& drive() {
  static FakeDriveEndpoint endpoint;
  static bool seeded = [] {
    endpoint.generateObjects(objectCount, {"", 10, 2});  // 10 top folders of 10 folders of 1,000 files
    return true;
  }();
  (void)seeded;
  return endpoint;
}

// One signed listing request; gives the answer's body.
std::string list(httplib::Client& http, const fake::QueryPairs& query) {
  FakeDriveEndpoint& endpoint = drive();
  const std::string path = "/s3/docs";
  const std::string host = "127.0.0.1:" + std::to_string(endpoint.port());
  auto signedHeaders = fake::signForTests("GET", path, query, {{"host", host}},
                                          std::string(VabeKit::DriveSHA256::emptyHex), endpoint.credentials(),
                                          platform::now());
  httplib::Headers headers(signedHeaders.begin(), signedHeaders.end());
  auto result = http.Get((path + "?" + fake::canonicalQuery(query)).c_str(), headers);
  if (!result || result->status != 200) return {};
  return result->body;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  auto start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  return text.substr(start, text.find(close, start) - start);
}

httplib::Client client() {
  httplib::Client http("127.0.0.1", drive().port());
  http.set_keep_alive(true);
  http.set_tcp_nodelay(true);
  http.set_url_encode(false);
  return http;
}

// Every key of the bucket, 1,000 a page, following continuation tokens.
void BM_ListWholeBucket(benchmark::State& state) {
  auto http = client();
  std::size_t pages = 0;
  for (auto _ : state) {
    std::string token;
    do {
      fake::QueryPairs query{{"list-type", "2"}, {"max-keys", "1000"}};
      if (!token.empty()) query.emplace_back("continuation-token", token);
      std::string body = list(http, query);
      token = between(body, "<NextContinuationToken>", "</NextContinuationToken>");
      ++pages;
      if (body.empty()) state.SkipWithError("a listing request failed");
    } while (!token.empty());
  }
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * objectCount));
}
BENCHMARK(BM_ListWholeBucket)->Unit(benchmark::kMillisecond);

// One page of 1,000 keys starting at the given position in the bucket.
void BM_ListOnePageAt(benchmark::State& state) {
  auto http = client();
  // The keys run folder-XX/folder-YY/file-N; a start-after inside the bucket's range.
  const std::string after = state.range(0) == 0 ? "" : "folder-0" + std::to_string(state.range(0)) + "/";
  for (auto _ : state) {
    fake::QueryPairs query{{"list-type", "2"}, {"max-keys", "1000"}};
    if (!after.empty()) query.emplace_back("start-after", after);
    benchmark::DoNotOptimize(list(http, query));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1000));
}
BENCHMARK(BM_ListOnePageAt)->Arg(0)->Arg(5)->Arg(9)->Unit(benchmark::kMicrosecond);

// The top level with a delimiter: ten common prefixes over 100,000 keys.
void BM_ListTopLevelWithDelimiter(benchmark::State& state) {
  auto http = client();
  for (auto _ : state) {
    benchmark::DoNotOptimize(list(http, {{"list-type", "2"}, {"delimiter", "/"}, {"max-keys", "1000"}}));
  }
}
BENCHMARK(BM_ListTopLevelWithDelimiter)->Unit(benchmark::kMicrosecond);

}  // namespace
