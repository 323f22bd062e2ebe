// The CRC over one buffer of 1 MB, in bytes per second: the one-byte table
// step as a caller feeding bytes one at a time would use it, the block form
// that the copy loops call once per WorkBuffer load, and each of the ways
// the block form can work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/crc.h"
#include "core/crc_forms.h"

namespace {

constexpr size_t kBufferBytes = 1 << 20;

const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBufferBytes);
    std::mt19937 rng(2024);
    for (auto& b : d) b = uint8_t(rng());
    return d;
  }();
  return data;
}

void BM_CrcUpdate(benchmark::State& state) {
  const std::vector<uint8_t>& data = buffer();
  for (auto _ : state) {
    uint16_t crc = 0;
    for (uint8_t b : data) crc = core::crc_update(b, crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_CrcBlock(benchmark::State& state) {
  const std::vector<uint8_t>& data = buffer();
  for (auto _ : state) {
    uint16_t crc = core::crc_block(data.data(), data.size(), 0);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// Each form of the block on its own, where the machine has it.
void BM_CrcBlockForm(benchmark::State& state, core::CrcForm form) {
  if (!core::crc_form_available(form)) {
    state.SkipWithError("this machine lacks the form");
    return;
  }
  const std::vector<uint8_t>& data = buffer();
  for (auto _ : state) {
    uint16_t crc = core::crc_block_by(form, data.data(), data.size(), 0);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK(BM_CrcUpdate);
BENCHMARK(BM_CrcBlock);
BENCHMARK_CAPTURE(BM_CrcBlockForm, tables, core::CrcForm::kTables);
BENCHMARK_CAPTURE(BM_CrcBlockForm, folded128, core::CrcForm::kFolded128);
BENCHMARK_CAPTURE(BM_CrcBlockForm, folded256, core::CrcForm::kFolded256);

}  // namespace

BENCHMARK_MAIN();
