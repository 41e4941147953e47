// The HTTP transport against a local server: many small requests over one transport
// (requests per second, connection reuse), and large bodies each way (bytes per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "VabeKit/client/URLSessionDriveTransport.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;

namespace {

constexpr std::size_t largeSize = 64 * 1024 * 1024;

struct Fixture {
  testsupport::LoopbackServer local;
  testsupport::TemporaryFolder folder;
  std::string large = std::string(largeSize, 'x');
  std::filesystem::path largeFile;
  URLSessionDriveTransport transport;

  Fixture() {
    auto& s = local.server();
    s.set_keep_alive_max_count(1u << 30);
    s.Get("/small", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("ETag", "\"e\"");
      response.set_content(std::string(100, 's'), "text/plain");
    });
    s.Get("/large", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(large.size(), "application/octet-stream",
                                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(large.data() + offset, std::min<size_t>(length, 1 << 20));
                                    });
    });
    // Reads and drops the body, so that the server holds none of it in memory.
    s.Put("/large", [](const httplib::Request&, httplib::Response&, const httplib::ContentReader& reader) {
      reader([](const char*, size_t) { return true; });
    });
    local.start();
    largeFile = folder.write("large", large);
  }

  platform::URLRequest request(const std::string& target, const std::string& method = "GET") const {
    platform::URLRequest request(*platform::URL::make(local.origin() + target));
    request.httpMethod = method;
    return request;
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void SmallGets(benchmark::State& state) {
  auto& f = fixture();
  const auto request = f.request("/small");
  for (auto _ : state) {
    auto response = f.transport.send(request, DriveHTTPBody::none(), {});
    if (response.status != 200) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SmallGets)->UseRealTime()->Threads(1)->Threads(8);

void LargeDownload(benchmark::State& state) {
  auto& f = fixture();
  const auto request = f.request("/large");
  const auto destination = f.folder.path() / ("download-" + std::to_string(state.thread_index()));
  for (auto _ : state) {
    auto response = f.transport.download(request, destination, {});
    if (response.status != 200) state.SkipWithError("unexpected status");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(largeSize));
}
BENCHMARK(LargeDownload)->UseRealTime()->Unit(benchmark::kMillisecond);

void LargeFileUpload(benchmark::State& state) {
  auto& f = fixture();
  const auto request = f.request("/large", "PUT");
  for (auto _ : state) {
    auto response = f.transport.send(request, DriveHTTPBody::file(f.largeFile), {});
    if (response.status != 200) state.SkipWithError("unexpected status");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(largeSize));
}
BENCHMARK(LargeFileUpload)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
