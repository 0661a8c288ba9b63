/*
 * Moves one frame's symbols through the range coder in a single fixed order, with a writer for the
 * encoder and a reader per symbol group for the decoder. Earlier symbols choose later tables: the
 * signal type picks the gain table and NLSF codebook, and the periodicity index picks the LTP
 * table, so neither side can be reordered alone. prev_type_offset carries context from one frame
 * to the next. Failures collect in rc.error, and decode_frame_indices stops early only for a bad
 * rate; otherwise it reads on and reports the error at the end.
 */
#include "codec/entropy/frame_syntax.h"

#include <cstddef>

#include "codec/dsp/index_cast.h"
#include "codec/entropy/pulse_coding.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/pitch_lag_tables.h"

namespace brindle {

namespace {

constexpr int32_t RATE_INDEX_8KHZ = 0;

const uint16_t* contour_cdf(int32_t rate_index) {
    return rate_index == RATE_INDEX_8KHZ ? narrow_contour_cdf.data() : wide_contour_cdf.data();
}

// Tests the same index as contour_cdf, so a table is not paired with the other table's search
// start.
int32_t contour_cdf_start(int32_t rate_index) {
    return rate_index == RATE_INDEX_8KHZ ? NARROW_CONTOUR_CDF_START : WIDE_CONTOUR_CDF_START;
}

// Dereferences without a check, and both pointers default to null in FrameSyntaxContext: the
// caller must set the one for the signal type in use.
const NlsfCodebook& encoder_codebook(const FrameSyntaxContext& ctx, int32_t signal_type) {
    return signal_type == SIGNAL_TYPE_VOICED ? *ctx.nlsf_voiced : *ctx.nlsf_unvoiced;
}

int32_t decode(RangeCoderState& rc, const uint16_t* cdf, int32_t start) {
    int32_t symbol = 0;
    range_decode_symbol(rc, symbol, cdf, start);
    return symbol;
}

}  // namespace

int32_t internal_rate_index(int32_t rate_khz) {
    // Only entries 0 to 2 are compared: 12 returns 1, while 24 matches none of them and takes the
    // fallback 3.
    for (int32_t i = 0; i < 3; ++i) {
        if (internal_rate_khz[ix(i)] == rate_khz) return i;
    }
    return 3;
}

// ctx.first_frame is read but not cleared here, so the caller must clear it before coding the
// packet's next frame.
int32_t encode_frame_parameters(RangeCoderState& rc, const FrameIndices& indices, const int8_t* pulses,
                                FrameSyntaxContext& ctx) {
    const int32_t rate_index = internal_rate_index(ctx.rate_khz);
    if (ctx.first_frame != 0) range_encode_symbol(rc, rate_index, internal_rate_cdf.data());

    // Packs both fields into one symbol: signal_type 1 with quant_offset_type 1 gives 3, which
    // decode_type_offset splits again by shift and mask.
    const int32_t type_offset = 2 * indices.signal_type + indices.quant_offset_type;
    if (ctx.first_frame != 0) {
        range_encode_symbol(rc, type_offset, type_offset_cdf.data());
    } else {
        range_encode_symbol(rc, type_offset, type_offset_conditional_cdf[ix(ctx.prev_type_offset)].data());
    }
    // Updated only after the conditional table was chosen from the old value; storing it earlier
    // would select a table the decoder cannot know yet.
    ctx.prev_type_offset = type_offset;

    // The index must come from the matching mode of quantize_gains: absolute when conditional is
    // 0, otherwise a delta shifted by GAIN_DELTA_MIN to be non-negative, so an unchanged gain is
    // coded as 4.
    if (ctx.first_frame != 0) {
        range_encode_symbol(rc, indices.gain_indices[0], absolute_gain_cdf[ix(indices.signal_type)].data());
    } else {
        range_encode_symbol(rc, indices.gain_indices[0], delta_gain_cdf.data());
    }
    for (std::size_t k = 1; k < SUBFRAMES_PER_FRAME; ++k) {
        range_encode_symbol(rc, indices.gain_indices[k], delta_gain_cdf.data());
    }

    const NlsfCodebook& codebook = encoder_codebook(ctx, indices.signal_type);
    for (int32_t s = 0; s < codebook.stage_count; ++s) {
        range_encode_symbol(rc, indices.nlsf_indices[ix(s)], codebook.stage_cdfs[s]);
    }
    range_encode_symbol(rc, indices.nlsf_interp_q2, nlsf_interp_cdf.data());

    if (indices.signal_type == SIGNAL_TYPE_VOICED) {
        range_encode_symbol(rc, indices.lag_index, pitch_lag_cdfs[ix(rate_index)]);
        range_encode_symbol(rc, indices.contour_index, contour_cdf(rate_index));
        range_encode_symbol(rc, indices.periodicity_index, periodicity_cdf.data());
        // The periodicity index is written before the LTP indices because the decoder needs it to
        // find their table.
        const uint16_t* ltp_cdf = ltp_index_cdfs[ix(indices.periodicity_index)];
        for (std::size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) range_encode_symbol(rc, indices.ltp_indices[k], ltp_cdf);
        range_encode_symbol(rc, indices.ltp_scale_index, ltp_scale_cdf.data());
    }

    range_encode_symbol(rc, indices.seed, seed_cdf.data());
    const int32_t rate_level =
        encode_excitation_pulses(rc, indices.signal_type, indices.quant_offset_type, pulses, ctx.frame_length);
    range_encode_symbol(rc, ctx.vad_flag, vad_flag_cdf.data());
    return rate_level;
}

void encode_frame_terminator(RangeCoderState& rc, int32_t terminator) {
    range_encode_symbol(rc, terminator, terminator_cdf.data());
}

bool internal_rate_from_index(RangeCoderState& rc, int32_t rate_index, int32_t& rate_khz) {
    if (rate_index < 0 || rate_index >= static_cast<int32_t>(internal_rate_khz.size())) {
        // The first error wins, so a range-coder failure is not hidden by the bad index. rate_khz
        // keeps its old value.
        if (rc.error == 0) rc.error = FRAME_ERR_BAD_RATE;
        return false;
    }
    rate_khz = internal_rate_khz[ix(rate_index)];
    return true;
}

// After an earlier range-coder error the symbol reads as 0, so this returns true with 8 kHz;
// success here does not mean rc.error is clear.
bool decode_internal_rate(RangeCoderState& rc, int32_t& rate_khz) {
    // A four-symbol table cannot yield an index outside 0..3; the check guards
    // the rate table against any future change of the rate CDF.
    return internal_rate_from_index(rc, decode(rc, internal_rate_cdf.data(), INTERNAL_RATE_CDF_START), rate_khz);
}

void decode_type_offset(RangeCoderState& rc, FrameIndices& indices, int32_t first_frame, int32_t& prev_type_offset) {
    const uint16_t* cdf =
        first_frame != 0 ? type_offset_cdf.data() : type_offset_conditional_cdf[ix(prev_type_offset)].data();
    const int32_t symbol = decode(rc, cdf, TYPE_OFFSET_CDF_START);
    indices.signal_type = symbol >> 1;
    indices.quant_offset_type = symbol & 1;
    prev_type_offset = symbol;
}

void decode_gain_indices(RangeCoderState& rc, FrameIndices& indices, int32_t first_frame) {
    // One run of the range decoder for the four indices (the state stays in
    // registers between them); likewise for the NLSF stages and the voiced
    // indices below.
    RangeDecoderRun d(rc);
    if (first_frame != 0) {
        indices.gain_indices[0] = d.symbol(absolute_gain_cdf[ix(indices.signal_type)].data(), ABSOLUTE_GAIN_CDF_START);
    } else {
        indices.gain_indices[0] = d.symbol(delta_gain_cdf.data(), DELTA_GAIN_CDF_START);
    }
    for (std::size_t k = 1; k < SUBFRAMES_PER_FRAME; ++k) {
        indices.gain_indices[k] = d.symbol(delta_gain_cdf.data(), DELTA_GAIN_CDF_START);
    }
    // The run works on its own copy of the decoder state; without this store the next reader would
    // start again at the first gain symbol.
    d.store(rc);
}

void decode_nlsf_indices(RangeCoderState& rc, FrameIndices& indices, const NlsfCodebook& codebook) {
    RangeDecoderRun d(rc);
    // Covers the full array, not just the coded stages, so a reused FrameIndices keeps no stale
    // entries; the stage test also avoids reading tables the codebook lacks.
    for (int32_t s = 0; s < MAX_NLSF_STAGES; ++s) {
        indices.nlsf_indices[ix(s)] =
            s < codebook.stage_count ? d.symbol(codebook.stage_cdfs[s], codebook.start_indices[s]) : 0;
    }
    d.store(rc);
}

void decode_nlsf_interp(RangeCoderState& rc, FrameIndices& indices) {
    indices.nlsf_interp_q2 = decode(rc, nlsf_interp_cdf.data(), NLSF_INTERP_CDF_START);
}

void decode_voiced_indices(RangeCoderState& rc, FrameIndices& indices, int32_t rate_khz) {
    if (indices.signal_type != SIGNAL_TYPE_VOICED) {
        indices.lag_index = 0;
        indices.contour_index = 0;
        indices.periodicity_index = 0;
        indices.ltp_indices = {};
        indices.ltp_scale_index = 0;
        return;
    }
    const int32_t rate_index = internal_rate_index(rate_khz);
    RangeDecoderRun d(rc);
    indices.lag_index = d.symbol(pitch_lag_cdfs[ix(rate_index)], pitch_lag_cdf_start[ix(rate_index)]);
    indices.contour_index = d.symbol(contour_cdf(rate_index), contour_cdf_start(rate_index));
    indices.periodicity_index = d.symbol(periodicity_cdf.data(), PERIODICITY_CDF_START);
    // Valid only once the periodicity symbol is read; it selects both the LTP table and its
    // matching search start.
    const std::size_t p = ix(indices.periodicity_index);
    for (std::size_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
        indices.ltp_indices[k] = d.symbol(ltp_index_cdfs[p], ltp_index_cdf_start[p]);
    }
    indices.ltp_scale_index = d.symbol(ltp_scale_cdf.data(), LTP_SCALE_CDF_START);
    d.store(rc);
}

void decode_seed(RangeCoderState& rc, FrameIndices& indices) {
    indices.seed = decode(rc, seed_cdf.data(), SEED_CDF_START);
}

void decode_frame_flags(RangeCoderState& rc, int32_t& vad_flag, int32_t& terminator) {
    vad_flag = decode(rc, vad_flag_cdf.data(), VAD_FLAG_CDF_START);
    terminator = decode(rc, terminator_cdf.data(), TERMINATOR_CDF_START);
}

int32_t finish_frame_decoding(RangeCoderState& rc) {
    int32_t bytes_used = 0;
    range_coded_length(rc, bytes_used);
    // With a limit of 50, using 50 bytes gives 0 and runs the tail check, while using 52 gives -2
    // and reports an overrun.
    const int32_t bytes_left = rc.limit - bytes_used;
    if (bytes_left < 0) {
        if (rc.error == 0) rc.error = RANGE_ERR_OVERRUN;
    } else if (bytes_left == 0) {
        range_decoder_check_tail(rc);
    }
    return bytes_left;
}

int32_t decode_frame_indices(RangeCoderState& rc, FrameDecodeContext& ctx, FrameIndices& indices, int32_t* pulses,
                             FrameEnd& end) {
    indices = FrameIndices{};
    // On later frames no rate is read, so ctx.rate_khz must still hold the value from the packet's
    // first frame.
    if (ctx.first_frame != 0 && !decode_internal_rate(rc, ctx.rate_khz)) return rc.error;
    const int32_t order = ctx.rate_khz == internal_rate_khz[RATE_INDEX_8KHZ] ? 10 : 16;
    // 20 samples per kHz: 16 kHz gives 320, and pulses must have room for that many.
    const int32_t frame_length = 20 * ctx.rate_khz;

    decode_type_offset(rc, indices, ctx.first_frame, ctx.prev_type_offset);
    decode_gain_indices(rc, indices, ctx.first_frame);
    // The codebook lookup needs the signal type, so it has to follow decode_type_offset.
    decode_nlsf_indices(rc, indices, ctx.nlsf_codebook(order, indices.signal_type));
    decode_nlsf_interp(rc, indices);
    decode_voiced_indices(rc, indices, ctx.rate_khz);
    decode_seed(rc, indices);
    decode_excitation_pulses(rc, indices, pulses, frame_length);
    decode_frame_flags(rc, end.vad_flag, end.terminator);
    end.bytes_left = finish_frame_decoding(rc);
    return rc.error;
}

}  // namespace brindle
