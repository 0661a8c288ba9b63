// Decoder throughput on a stream of generated packets (random valid indices
// and pulses, voiced and unvoiced, one frame each). The "x_realtime" counter
// is seconds of audio decoded per second of CPU time. The third argument is
// the share of non-zero pulses in 1/32: at 16 kHz, 10 gives packets of about
// 75 bytes (30 kbit/s, a dense stream) and 3 about 53 bytes (21 kbit/s); the
// "bytes_per_packet" counter reports the measured size.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/entropy/frame_syntax.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace {

using brindle::FrameIndices;

std::vector<uint8_t> generated_packet(std::mt19937& rng, int32_t rate_khz, uint32_t density) {
    auto pick = [&](int32_t count) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(count)); };
    const int32_t order = rate_khz == 8 ? 10 : 16;
    FrameIndices ix;
    ix.signal_type = pick(2);
    ix.quant_offset_type = pick(2);
    ix.gain_indices = {20 + pick(20), 2 + pick(5), 2 + pick(5), 2 + pick(5)};
    const brindle::NlsfCodebook& book = brindle::nlsf_codebook(order, ix.signal_type);
    for (int32_t s = 0; s < book.stage_count; ++s)
        ix.nlsf_indices[static_cast<size_t>(s)] = pick(book.stages[s].vector_count);
    ix.nlsf_interp_q2 = pick(5);
    if (ix.signal_type == brindle::SIGNAL_TYPE_VOICED) {
        ix.lag_index = pick(16 * rate_khz + 1);
        ix.contour_index = pick(rate_khz == 8 ? brindle::NARROW_CONTOUR_COUNT : brindle::WIDE_CONTOUR_COUNT);
        ix.periodicity_index = pick(3);
        for (auto& l : ix.ltp_indices) l = pick(brindle::ltp_codebook_rows[static_cast<size_t>(ix.periodicity_index)]);
        ix.ltp_scale_index = pick(3);
    }
    ix.seed = pick(4);
    std::vector<int8_t> pulses(static_cast<size_t>(20 * rate_khz));
    for (int8_t& p : pulses) {
        const uint32_t r = rng() % 32;
        p = static_cast<int8_t>(r < 32 - density ? 0
                                : r < 30         ? static_cast<int32_t>(r % 2) * 2 - 1
                                                 : static_cast<int32_t>(r) - 28);
    }

    brindle::RangeCoderState rc;
    brindle::range_encoder_reset(rc);
    brindle::FrameSyntaxContext ctx;
    ctx.rate_khz = rate_khz;
    ctx.frame_length = 20 * rate_khz;
    ctx.nlsf_voiced = &brindle::nlsf_codebook(order, brindle::SIGNAL_TYPE_VOICED);
    ctx.nlsf_unvoiced = &brindle::nlsf_codebook(order, brindle::SIGNAL_TYPE_UNVOICED);
    ctx.vad_flag = 1;
    brindle::encode_frame_parameters(rc, ix, pulses.data(), ctx);
    brindle::encode_frame_terminator(rc, brindle::TERMINATOR_LAST);
    int32_t bytes = 0;
    brindle::range_coded_length(rc, bytes);
    brindle::range_encoder_flush(rc);
    return {rc.data.begin(), rc.data.begin() + bytes};
}

void BM_DecodePackets(benchmark::State& state) {
    const auto rate_khz = static_cast<int32_t>(state.range(0));
    const auto caller_hz = static_cast<int32_t>(state.range(1));
    const auto density = static_cast<uint32_t>(state.range(2));
    std::mt19937 rng(99);
    std::vector<std::vector<uint8_t>> packets;
    size_t total_bytes = 0;
    for (int32_t i = 0; i < 200; ++i) {
        packets.push_back(generated_packet(rng, rate_khz, density));
        total_bytes += packets.back().size();
    }

    auto dec = std::make_unique<brindle::DecoderState>();
    brindle::decoder_init(*dec);
    brindle::DecoderControl ctl;
    ctl.caller_rate_hz = caller_hz;
    alignas(4) std::array<int16_t, brindle::DECODER_OUTPUT_CAPACITY> out{};
    int16_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& p = packets[next];
        next = next + 1 == packets.size() ? 0 : next + 1;
        brindle::decode_packet(*dec, ctl, p.data(), static_cast<int32_t>(p.size()), out.data(), count);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_packet"] = static_cast<double>(total_bytes) / static_cast<double>(packets.size());
}

BENCHMARK(BM_DecodePackets)
    ->ArgNames({"khz", "out", "density"})
    // The library's own streams: 8 kHz (8000 bit/s) and 12 kHz (12500 bit/s,
    // about 31 bytes per packet) delivered at 8000, 16000 and 48000 Hz.
    ->Args({8, 8000, 2})
    ->Args({8, 16000, 2})
    ->Args({8, 48000, 2})
    ->Args({12, 8000, 2})
    ->Args({12, 16000, 2})
    ->Args({12, 48000, 2})
    ->Args({16, 16000, 10})  // the target case: no rate conversion
    ->Args({16, 16000, 3})
    ->Args({8, 8000, 3})
    ->Args({12, 16000, 3})  // the library's own 16000 Hz streams
    ->Args({12, 48000, 3})
    ->Args({24, 48000, 10})
    ->Args({16, 44100, 10});

}  // namespace
