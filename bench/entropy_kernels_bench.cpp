// The entropy decoder's fast forms beside their plain references, on the
// symbols of real speech: 20 s of corpus speech (a synthetic voiced signal
// where the corpus is missing) coded by the packet API at 16 kHz, 12500
// bit/s, complexity 0 (argument 0) and at 8 kHz, 8000 bit/s, complexity 1
// (argument 1), one 20 ms frame per packet. BM_PulseDecoding decodes the
// pulse block of every frame from the decoder state the frame reaches before
// it; BM_FrameSymbols reads every symbol of every frame, as the decoder
// does. After the run a table gives each kernel's speed-up (reference time /
// fast time, CPU time).
//   taskset -c 5 build/release/bench/entropy_kernels_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/speech_corpus.h"
#include "codec/encoder/encoder_api.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace {

using namespace brindle;

struct Setting {
    int32_t rate_hz;
    int32_t bit_rate;
    int32_t complexity;
};
constexpr std::array<Setting, 2> SETTINGS = {{{16000, 12500, 0}, {8000, 8000, 1}}};

// One frame's packet, and where its pulse block begins.
struct Frame {
    std::vector<uint8_t> packet;
    FrameIndices indices{};  // signal type and offset type as read before the pulses
    uint32_t low = 0;
    uint32_t range = 0;
    int32_t position = 0;
    int32_t frame_length = 0;
};

std::vector<int16_t> speech(int32_t rate_hz) {
    std::vector<int16_t> pcm = bench::corpus_speech(rate_hz, 20);
    if (!pcm.empty()) return pcm;
    pcm.resize(static_cast<std::size_t>(20 * rate_hz));
    for (std::size_t n = 0; n < pcm.size(); ++n) {
        const double t = static_cast<double>(n) / rate_hz;
        pcm[n] = static_cast<int16_t>(6000.0 * std::sin(2 * M_PI * 140 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    return pcm;
}

std::vector<Frame> coded_frames(const Setting& setting) {
    const int32_t frame = setting.rate_hz / 50;
    const std::vector<int16_t> pcm = speech(setting.rate_hz);
    auto enc = std::make_unique<EncoderState>();
    EncoderControl control;
    encoder_init(*enc, control);
    control.caller_rate_hz = setting.rate_hz;
    control.internal_rate_cap_hz = setting.rate_hz;
    control.packet_samples = frame;
    control.target_bit_rate = setting.bit_rate;
    control.complexity = setting.complexity;
    std::vector<Frame> frames;
    std::array<uint8_t, 250> packet{};
    for (std::size_t at = 0; at + static_cast<std::size_t>(frame) <= pcm.size();
         at += static_cast<std::size_t>(frame)) {
        int16_t n = static_cast<int16_t>(packet.size());
        if (encode_packet(*enc, control, pcm.data() + at, static_cast<int16_t>(frame), packet.data(), n) != 0 || n <= 0)
            continue;
        Frame f;
        f.packet.assign(packet.begin(), packet.begin() + n);
        // Read up to the pulse block as the decoder does.
        RangeCoderState rc;
        range_decoder_start(rc, f.packet.data(), n);
        int32_t rate_khz = 0;
        int32_t prev = 0;
        if (!decode_internal_rate(rc, rate_khz)) continue;
        decode_type_offset(rc, f.indices, 1, prev);
        decode_gain_indices(rc, f.indices, 1);
        decode_nlsf_indices(rc, f.indices, nlsf_codebook(rate_khz == 8 ? 10 : 16, f.indices.signal_type));
        decode_nlsf_interp(rc, f.indices);
        decode_voiced_indices(rc, f.indices, rate_khz);
        decode_seed(rc, f.indices);
        if (rc.error != 0) continue;
        f.low = rc.low;
        f.range = rc.range;
        f.position = rc.position;
        f.frame_length = 20 * rate_khz;
        frames.push_back(std::move(f));
    }
    return frames;
}

const std::vector<Frame>& frames_of(int64_t setting) {
    static const std::array<std::vector<Frame>, 2> all = {coded_frames(SETTINGS[0]), coded_frames(SETTINGS[1])};
    return all[static_cast<std::size_t>(setting)];
}

void set_counters(benchmark::State& state, std::size_t frames) {
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.020 * static_cast<double>(frames), benchmark::Counter::kIsRate);
}

template <bool Reference>
void pulse_decoding(benchmark::State& state) {
    const std::vector<Frame>& frames = frames_of(state.range(0));
    RangeCoderState rc;
    std::array<int32_t, 480> pulses{};
    int32_t errors = 0;
    for (auto _ : state) {
        for (const Frame& f : frames) {
            range_decoder_start(rc, f.packet.data(), static_cast<int32_t>(f.packet.size()));
            rc.low = f.low;
            rc.range = f.range;
            rc.position = f.position;
            FrameIndices indices = f.indices;
            if (Reference) {
                decode_excitation_pulses_reference(rc, indices, pulses.data(), f.frame_length);
            } else {
                decode_excitation_pulses(rc, indices, pulses.data(), f.frame_length);
            }
            errors += rc.error != 0 ? 1 : 0;
            benchmark::DoNotOptimize(pulses.data());
            benchmark::ClobberMemory();
        }
    }
    if (errors != 0) state.SkipWithError("a pulse block failed to decode");
    set_counters(state, frames.size());
}
void BM_PulseDecoding(benchmark::State& state) { pulse_decoding<false>(state); }
void BM_PulseDecodingReference(benchmark::State& state) { pulse_decoding<true>(state); }
BENCHMARK(BM_PulseDecoding)->Arg(0)->Arg(1);
BENCHMARK(BM_PulseDecodingReference)->Arg(0)->Arg(1);

// Every symbol of every frame (no reference: the frame readers have one
// form; this is the entropy decoder's share of decoding as a whole).
void BM_FrameSymbols(benchmark::State& state) {
    const std::vector<Frame>& frames = frames_of(state.range(0));
    RangeCoderState rc;
    std::array<int32_t, 480> pulses{};
    int32_t errors = 0;
    for (auto _ : state) {
        for (const Frame& f : frames) {
            range_decoder_start(rc, f.packet.data(), static_cast<int32_t>(f.packet.size()));
            FrameDecodeContext ctx;
            FrameIndices indices;
            FrameEnd end;
            errors += decode_frame_indices(rc, ctx, indices, pulses.data(), end) != 0 ? 1 : 0;
            benchmark::DoNotOptimize(pulses.data());
            benchmark::ClobberMemory();
        }
    }
    if (errors != 0) state.SkipWithError("a frame failed to decode");
    set_counters(state, frames.size());
}
BENCHMARK(BM_FrameSymbols)->Arg(0)->Arg(1);

}  // namespace
