// Range coder throughput in symbols per second, encoding and decoding.
//
// Symbols are drawn from the distributions of the frame code tables
// themselves (inverse-CDF sampling), so the decoder's linear search from each
// table's start index runs as long as it does on real streams. One packet
// holds kSymbols symbols; the "frames/s" counter divides by a typical frame's
// symbol count to give a multiple of real time (50 frames per second).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/entropy/range_coder.h"
#include "codec/tables/frame_tables.h"

namespace brindle {
namespace {

constexpr int32_t kSymbols = 1200;
// Order of magnitude of the symbols in one 20 ms frame (parameters plus the
// pulse block) at 12.5 kbit/s.
constexpr double kSymbolsPerFrame = 150.0;

struct Table {
    const uint16_t* cdf;
    int32_t size;  // symbols
    int32_t start;
};

const std::array<Table, 8> kTables = {{
    {delta_gain_cdf.data(), 45, DELTA_GAIN_CDF_START},
    {absolute_gain_cdf[0].data(), 64, ABSOLUTE_GAIN_CDF_START},
    {ltp_index_cdf_p2.data(), 40, ltp_index_cdf_start[2]},
    {ltp_index_cdf_p1.data(), 20, ltp_index_cdf_start[1]},
    {wide_contour_cdf.data(), 34, WIDE_CONTOUR_CDF_START},
    {nlsf_interp_cdf.data(), 5, NLSF_INTERP_CDF_START},
    {seed_cdf.data(), 4, SEED_CDF_START},
    {vad_flag_cdf.data(), 2, VAD_FLAG_CDF_START},
}};

struct Workload {
    std::vector<int32_t> table;
    std::vector<int32_t> symbol;
    std::vector<uint8_t> packet;
};

const Workload& workload() {
    static const Workload w = [] {
        Workload out;
        std::mt19937 rng(99);
        std::uniform_int_distribution<int32_t> pick_table(0, static_cast<int32_t>(kTables.size()) - 1);
        std::uniform_int_distribution<int32_t> point(0, 65534);
        RangeCoderState rc;
        range_encoder_reset(rc);
        for (int32_t i = 0; i < kSymbols; ++i) {
            const int32_t t = pick_table(rng);
            const Table& tab = kTables[static_cast<size_t>(t)];
            const int32_t u = point(rng);
            int32_t s = 0;
            while (tab.cdf[s + 1] <= u) ++s;
            out.table.push_back(t);
            out.symbol.push_back(s);
            range_encode_symbol(rc, s, tab.cdf);
        }
        int32_t bytes = 0;
        range_coded_length(rc, bytes);
        range_encoder_flush(rc);
        out.packet.assign(rc.data.begin(), rc.data.begin() + bytes);
        return out;
    }();
    return w;
}

void set_counters(benchmark::State& state) {
    const double symbols = static_cast<double>(state.iterations()) * kSymbols;
    state.counters["symbols/s"] = benchmark::Counter(symbols, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(symbols / kSymbolsPerFrame / 50.0, benchmark::Counter::kIsRate);
}

void BM_RangeEncode(benchmark::State& state) {
    const Workload& w = workload();
    RangeCoderState rc;
    for (auto _ : state) {
        range_encoder_reset(rc);
        for (int32_t i = 0; i < kSymbols; ++i) {
            const auto idx = static_cast<size_t>(i);
            range_encode_symbol(rc, w.symbol[idx], kTables[static_cast<size_t>(w.table[idx])].cdf);
        }
        range_encoder_flush(rc);
        benchmark::DoNotOptimize(rc.data.data());
        benchmark::ClobberMemory();
    }
    if (rc.error != 0 || rc.position != static_cast<int32_t>(w.packet.size())) state.SkipWithError("encoder fault");
    state.counters["bytes"] = static_cast<double>(w.packet.size());
    set_counters(state);
}
BENCHMARK(BM_RangeEncode);

void BM_RangeDecode(benchmark::State& state) {
    const Workload& w = workload();
    RangeCoderState rc;
    int32_t checksum = 0;
    for (auto _ : state) {
        range_decoder_start(rc, w.packet.data(), static_cast<int32_t>(w.packet.size()));
        checksum = 0;
        for (int32_t i = 0; i < kSymbols; ++i) {
            const Table& tab = kTables[static_cast<size_t>(w.table[static_cast<size_t>(i)])];
            int32_t s = 0;
            range_decode_symbol(rc, s, tab.cdf, tab.start);
            checksum += s;
        }
        benchmark::DoNotOptimize(checksum);
    }
    int32_t expected = 0;
    for (const int32_t s : w.symbol) expected += s;
    if (rc.error != 0 || checksum != expected) state.SkipWithError("decoder fault");
    set_counters(state);
}
BENCHMARK(BM_RangeDecode);

}  // namespace
}  // namespace brindle
