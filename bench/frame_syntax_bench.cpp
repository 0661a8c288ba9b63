// Cost of writing and reading the symbols of one 20 ms frame (parameters,
// pulse block, flags), as multiples of real time.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace {

using namespace brindle;

// What the encoder is fed: the side parameters and the signed pulses. Pulses are 8-bit here, while
// the decoding benchmark reads them back into 32-bit values.
struct Frame {
    FrameIndices indices;
    std::array<int8_t, MAX_FRAME_LENGTH> pulses{};
};

// Builds the same frame on each call for a given rate. The rate changes only the lag (40, 80 or
// 120), the contour and the number of pulses filled; entries past 20 * rate_khz stay zero.
Frame voiced_frame(int32_t rate_khz) {
    Frame f;
    FrameIndices& ix = f.indices;
    ix.signal_type = SIGNAL_TYPE_VOICED;
    ix.quant_offset_type = 1;
    ix.gain_indices = {30, 5, 3, 4};
    ix.nlsf_indices = {20, 7, 3, 4, 5, 6, 2, 3, 4, 8};
    ix.nlsf_interp_q2 = 3;
    ix.lag_index = 5 * rate_khz;
    ix.contour_index = rate_khz == 8 ? 4 : 12;
    ix.periodicity_index = 2;
    ix.ltp_indices = {3, 17, 9, 30};
    ix.ltp_scale_index = 0;
    ix.seed = 2;
    // A speech-like excitation: mostly zeros and ones, a few larger pulses.
    uint32_t x = 12345;
    // The generator relies on 32-bit unsigned wrap-around, and its top six bits give r from 0 to
    // 63. Values below 36 become 0, 36 to 57 become 1 if odd and -1 if even, and 58 to 63 become
    // -2 to 3.
    for (int32_t n = 0; n < 20 * rate_khz; ++n) {
        x = x * 1664525u + 1013904223u;
        const uint32_t r = x >> 26;
        f.pulses[static_cast<size_t>(n)] = static_cast<int8_t>(r < 36   ? 0
                                                               : r < 58 ? (r & 1 ? 1 : -1)
                                                                        : static_cast<int32_t>(r) - 60);
    }
    return f;
}

FrameSyntaxContext context(int32_t rate_khz) {
    FrameSyntaxContext ctx;
    const int32_t order = rate_khz == 8 ? 10 : 16;
    ctx.rate_khz = rate_khz;
    ctx.frame_length = 20 * rate_khz;
    // Only the addresses are stored, so the codebooks must outlive the returned context.
    ctx.nlsf_voiced = &nlsf_codebook(order, SIGNAL_TYPE_VOICED);
    ctx.nlsf_unvoiced = &nlsf_codebook(order, SIGNAL_TYPE_UNVOICED);
    ctx.vad_flag = 1;
    return ctx;
}

// Call it after the timing loop, when the iteration count is final. 1000 frames in 0.01 s would
// show as 20 / 0.01 = 2000.
void set_realtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(0.020 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeFrame(benchmark::State& state) {
    const int32_t rate_khz = static_cast<int32_t>(state.range(0));
    const Frame frame = voiced_frame(rate_khz);
    RangeCoderState rc;
    for (auto _ : state) {
        // Coder and context start afresh in each pass, so nothing carries over from the previous
        // frame; building the context is part of the measured time.
        range_encoder_reset(rc);
        FrameSyntaxContext ctx = context(rate_khz);
        encode_frame_parameters(rc, frame.indices, frame.pulses.data(), ctx);
        encode_frame_terminator(rc, TERMINATOR_LAST);
        range_encoder_flush(rc);
        benchmark::DoNotOptimize(rc.data[0]);
    }
    set_realtime(state);
}
BENCHMARK(BM_EncodeFrame)->Arg(8)->Arg(16)->Arg(24);

void BM_DecodeFrameIndices(benchmark::State& state) {
    const int32_t rate_khz = static_cast<int32_t>(state.range(0));
    const Frame frame = voiced_frame(rate_khz);
    RangeCoderState enc;
    range_encoder_reset(enc);
    FrameSyntaxContext ctx = context(rate_khz);
    encode_frame_parameters(enc, frame.indices, frame.pulses.data(), ctx);
    encode_frame_terminator(enc, TERMINATOR_LAST);
    int32_t bytes = 0;
    // The length is taken before the flush and later tells the decoder where the packet ends.
    range_coded_length(enc, bytes);
    range_encoder_flush(enc);

    RangeCoderState rc;
    FrameIndices indices;
    std::array<int32_t, MAX_FRAME_LENGTH> pulses{};
    FrameEnd end;
    for (auto _ : state) {
        // Restarting rewinds to the first byte, so each pass decodes the same packet.
        range_decoder_start(rc, enc.data.data(), bytes);
        FrameDecodeContext dctx;
        benchmark::DoNotOptimize(decode_frame_indices(rc, dctx, indices, pulses.data(), end));
    }
    // Checked once, off the clock: the last pass stands for the others because they read identical
    // bytes.
    if (rc.error != 0 || end.bytes_left != 0) state.SkipWithError("frame did not decode cleanly");
    set_realtime(state);
}
BENCHMARK(BM_DecodeFrameIndices)->Arg(8)->Arg(16)->Arg(24);

}  // namespace
