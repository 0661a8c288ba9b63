// Speed of the pulse block coder on one 20 ms frame. "x_realtime" is how many
// seconds of audio one second of coding covers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/entropy/frame_indices.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"

namespace {

using namespace brindle;

// Excitation with the character of a quantizer's output: mostly small pulses,
// some silence, now and then a large one that forces halvings.
std::vector<int8_t> typical_frame(int32_t length, uint32_t seed) {
    // The caller's seed fixes the whole sequence, so the encode and decode benchmarks, which both
    // pass 1, work on the same frame at a given length.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    std::vector<int8_t> p(static_cast<size_t>(length), 0);
    for (auto& v : p) {
        const int32_t r = percent(rng);
        // Of 100 values of r, 55 give zero, 30 give one, 12 give 2 to 4 and 3 give 5 to 44. The
        // largest magnitude, 44, fits int8_t with either sign.
        int32_t m = r < 55 ? 0 : r < 85 ? 1 : r < 97 ? 2 + percent(rng) % 3 : 5 + percent(rng) % 40;
        if (percent(rng) < 50) m = -m;
        v = static_cast<int8_t>(m);
    }
    return p;
}

void set_counters(benchmark::State& state, int64_t bytes) {
    // kIsRate divides by the elapsed time: 1000 iterations stand for 20 s of audio, and if they
    // take 0.01 s the counter reads 2000.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.020, benchmark::Counter::kIsRate);
    state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}

void BM_EncodePulses(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    const std::vector<int8_t> frame = typical_frame(length, 1);
    RangeCoderState rc;
    int32_t bytes = 0;
    for (auto _ : state) {
        // Every iteration starts a new stream, so the length read below is that of one frame, not
        // of all frames so far.
        range_encoder_reset(rc);
        benchmark::DoNotOptimize(encode_excitation_pulses(rc, 0, 0, frame.data(), length));
        range_coded_length(rc, bytes);
        benchmark::ClobberMemory();
    }
    set_counters(state, bytes);
}

void BM_DecodePulses(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    const std::vector<int8_t> frame = typical_frame(length, 1);
    RangeCoderState enc;
    range_encoder_reset(enc);
    encode_excitation_pulses(enc, 0, 0, frame.data(), length);
    int32_t bytes = 0;
    // The length is taken before the flush and is later handed to the decoder as the packet size.
    // enc has to outlive the timed loop, because the decoder is started from its buffer each time.
    range_coded_length(enc, bytes);
    range_encoder_flush(enc);

    RangeCoderState rc;
    FrameIndices indices;
    // These two fields must equal the two zeros given to the encoder above, since the decoder has
    // to read with the same settings the pulses were written with.
    indices.signal_type = 0;
    indices.quant_offset_type = 0;
    std::vector<int32_t> out(static_cast<size_t>(length));
    for (auto _ : state) {
        range_decoder_start(rc, enc.data.data(), bytes);
        decode_excitation_pulses(rc, indices, out.data(), length);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Checked once, outside the timing: each pass decodes the same packet into out, so the last
    // result stands for the run. The comparison is by value, between int32_t output and int8_t
    // input.
    if (rc.error != 0 || !std::equal(out.begin(), out.end(), frame.begin()))
        state.SkipWithError("decoded frame differs");
    set_counters(state, bytes);
}

// 20 ms at 8, 16 and 24 kHz.
BENCHMARK(BM_EncodePulses)->Arg(160)->Arg(320)->Arg(480);
BENCHMARK(BM_DecodePulses)->Arg(160)->Arg(320)->Arg(480);

}  // namespace
