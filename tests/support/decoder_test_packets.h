// Packets with random but valid indices and pulses, for decoder tests that
// need a realistic stream without an encoder.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codec/entropy/frame_indices.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/nlsf_codebook_select.h"
#include "support/packet_builder.h"

namespace brindle::test {

// One frame for a packet at rate_khz (8, 12, 16 or 24). first: the frame opens
// its packet (absolute first gain index). Gains stay in a moderate range so
// that the output is speech-level rather than saturated.
inline PacketFrame random_frame(std::mt19937& rng, int32_t rate_khz, int32_t signal_type, bool first,
                                int32_t vad_flag = 1) {
    auto pick = [&](int32_t count) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(count)); };
    PacketFrame frame;
    FrameIndices& ix = frame.indices;
    ix.signal_type = signal_type;
    ix.quant_offset_type = pick(2);
    ix.gain_indices[0] = first ? 20 + pick(20) : 2 + pick(5);
    for (size_t k = 1; k < 4; ++k) ix.gain_indices[k] = 2 + pick(5);
    const NlsfCodebook& book = nlsf_codebook(rate_khz == 8 ? 10 : 16, signal_type);
    for (int32_t s = 0; s < book.stage_count; ++s)
        ix.nlsf_indices[static_cast<size_t>(s)] = pick(book.stages[s].vector_count);
    ix.nlsf_interp_q2 = pick(5);
    if (signal_type == SIGNAL_TYPE_VOICED) {
        ix.lag_index = pick(16 * rate_khz + 1);
        ix.contour_index = pick(rate_khz == 8 ? NARROW_CONTOUR_COUNT : WIDE_CONTOUR_COUNT);
        ix.periodicity_index = pick(3);
        for (size_t k = 0; k < 4; ++k)
            ix.ltp_indices[k] = pick(ltp_codebook_rows[static_cast<size_t>(ix.periodicity_index)]);
        ix.ltp_scale_index = pick(3);
    }
    ix.seed = pick(4);
    frame.vad_flag = vad_flag;
    frame.pulses.resize(static_cast<size_t>(20 * rate_khz));
    for (int8_t& p : frame.pulses) {
        const uint32_t r = rng() % 32;
        p = static_cast<int8_t>(r < 22 ? 0 : r < 30 ? static_cast<int32_t>(r % 3) - 1 : static_cast<int32_t>(r) - 28);
    }
    return frame;
}

// A packet of `frames` random frames at rate_khz, voiced or unvoiced at random.
inline std::vector<uint8_t> random_packet(std::mt19937& rng, int32_t rate_khz, int32_t frames = 1) {
    PacketDescription d;
    d.rate_khz = rate_khz;
    for (int32_t f = 0; f < frames; ++f) {
        d.frames.push_back(random_frame(rng, rate_khz, static_cast<int32_t>(rng() % 2), f == 0));
    }
    return build_packet(d).bytes;
}

}  // namespace brindle::test
