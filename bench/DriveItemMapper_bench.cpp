// Collision keys and refusal checks over a bucket-sized batch of names, ASCII and not.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "VabeKit/model/DriveItemMapper.h"

namespace {

constexpr int kNames = 100'000;

std::vector<std::string> names(bool ascii) {
  std::vector<std::string> out;
  out.reserve(kNames);
  for (int i = 0; i < kNames; ++i) {
    std::string n = std::to_string(i);
    if (ascii)
      out.push_back("Quarterly Report " + n + (i % 3 ? " final.docx" : ".PDF"));
    else if (i % 2)
      out.push_back("R\xC3\xA9sum\xC3\xA9 " + n + " \xC3\x9C" "ber.docx");    // composed
    else
      out.push_back("Re\xCC\x81sume\xCC\x81 " + n + " U\xCC\x88" "ber.docx");  // decomposed
  }
  return out;
}

void KeysAndRefusals(benchmark::State& state) {
  const std::vector<std::string> batch = names(state.range(0) == 1);
  for (auto _ : state) {
    for (const std::string& name : batch) {
      benchmark::DoNotOptimize(VabeKit::DriveItemMapper::collisionKey(name));
      benchmark::DoNotOptimize(VabeKit::DriveItemMapper::refusalForName(name, "docs/2025/"));
    }
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

}  // namespace

// Argument 1: ASCII names (no ICU); 0: accented names, half of them decomposed.
BENCHMARK(KeysAndRefusals)->ArgName("ascii")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
