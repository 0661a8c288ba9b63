// Bitstream syntax of one coded frame: which symbols a packet carries, in
// which order, under which conditions and with which tables.
//
// Symbols of a frame, in order (the first frame of a packet is the first one
// coded into / decoded from it):
//    1  internal-rate index             first frame only
//    2  type/offset = 2*signal_type + quant_offset_type
//                                       unconditional table on the first frame,
//                                       else the table of the previous symbol
//    3  gain_indices[0]                 absolute table of signal_type on the
//                                       first frame, else delta table
//  4-6  gain_indices[1..3]              delta table
//    7  nlsf_indices[0..S-1]            stage CDFs of the NLSF codebook of
//                                       signal_type at the current LPC order
//    8  nlsf_interp_q2
// 9-16  lag, contour, periodicity, 4 LTP indices, LTP scale   voiced only
//   17  seed
//   18  pulse block                     pulse_coding.h
//   19  vad_flag
//   20  terminator                      written by the frame encoder
//
// The encoder writes symbols 1..19 with encode_frame_parameters and then the
// terminator. The decoder reconstructs parameters between symbol groups, so
// the decoding side is a set of group readers it calls in bitstream order;
// decode_frame_indices runs them back to back for callers that need only
// the indices.
#pragma once

#include <cstdint>

#include "codec/entropy/frame_indices.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/nlsf_codebook.h"
#include "codec/tables/nlsf_codebook_select.h"

namespace brindle {

// Index of a rate in kHz in the internal-rate table (8, 12, 16, 24); any rate
// other than 8, 12 or 16 is coded as index 3.
int32_t internal_rate_index(int32_t rate_khz);

// What the encoder context provides for one frame.
struct FrameSyntaxContext {
    int32_t first_frame = 1;                    // non-zero: no frame of the current packet coded yet
    int32_t rate_khz = 16;                      // internal rate
    int32_t prev_type_offset = 0;               // in: previous frame's type/offset symbol; out: this frame's
    const NlsfCodebook* nlsf_voiced = nullptr;  // NLSF codebooks of the current LPC order
    const NlsfCodebook* nlsf_unvoiced = nullptr;
    int32_t frame_length = 320;  // samples at the internal rate (20 * rate_khz)
    int32_t vad_flag = 0;        // 0 or 1
};

// Writes symbols 1..19 of a frame. pulses[0, frame_length) are the quantized
// excitation. Every index must lie within its table (FrameIndices lists the
// ranges); indices.rate_level is not read: the pulse coder chooses the rate
// level, writes it first in the pulse block and it is returned here.
int32_t encode_frame_parameters(RangeCoderState& rc, const FrameIndices& indices, const int8_t* pulses,
                                FrameSyntaxContext& ctx);

// Symbol 20: TERMINATOR_LAST, TERMINATOR_MORE, TERMINATOR_LAST_FEC1 or _FEC2.
void encode_frame_terminator(RangeCoderState& rc, int32_t terminator);

// Frame-syntax failure stored in the range decoder's error field: the coded
// internal-rate index lies outside the rate table. Its value follows the
// range coder's own codes so that the field never holds an ambiguous code.
inline constexpr int32_t FRAME_ERR_BAD_RATE = -7;

// ---- Decoding, group by group, in bitstream order --------------------------
// After a range-coder error every symbol reads as 0; the readers still run.

// Symbol 1 (first frame only). Reads the internal-rate index and gives the
// rate in kHz. Returns false, with rc.error = FRAME_ERR_BAD_RATE, when the
// index lies outside the rate table; the caller must then stop the frame.
bool decode_internal_rate(RangeCoderState& rc, int32_t& rate_khz);

// The check of decode_internal_rate on an index already read: rate_khz is set
// for 0..3; otherwise rc.error becomes FRAME_ERR_BAD_RATE (unless an earlier
// error is set) and false is returned.
bool internal_rate_from_index(RangeCoderState& rc, int32_t rate_index, int32_t& rate_khz);

// Symbol 2: sets signal_type and quant_offset_type and stores the symbol in
// prev_type_offset. Later frames use the table selected by prev_type_offset.
void decode_type_offset(RangeCoderState& rc, FrameIndices& indices, int32_t first_frame, int32_t& prev_type_offset);

// Symbols 3..6: gain_indices[0..3] (the first absolute on the first frame).
// Needs signal_type from decode_type_offset.
void decode_gain_indices(RangeCoderState& rc, FrameIndices& indices, int32_t first_frame);

// Symbol 7: one index per stage of `codebook` (the one of signal_type at the
// current LPC order); entries beyond its stage count become 0.
void decode_nlsf_indices(RangeCoderState& rc, FrameIndices& indices, const NlsfCodebook& codebook);

// Symbol 8: nlsf_interp_q2 as coded (the first-frame-after-reset rule is the
// decoder's).
void decode_nlsf_interp(RangeCoderState& rc, FrameIndices& indices);

// Symbols 9..16 for a voiced frame: lag_index with the table of rate_khz,
// contour_index (narrow table at 8 kHz, wide otherwise), periodicity_index,
// ltp_indices[0..3], ltp_scale_index. An unvoiced frame reads nothing and its
// voiced-only indices are set to 0.
void decode_voiced_indices(RangeCoderState& rc, FrameIndices& indices, int32_t rate_khz);

// Symbol 17.
void decode_seed(RangeCoderState& rc, FrameIndices& indices);

// Symbol 18 is decode_excitation_pulses (pulse_coding.h).

// Symbols 19 and 20.
void decode_frame_flags(RangeCoderState& rc, int32_t& vad_flag, int32_t& terminator);

// End-of-frame checks: returns bytes left = payload length - bytes used by the
// frames decoded so far. Negative: rc.error becomes RANGE_ERR_OVERRUN. Zero:
// the tail check runs (RANGE_ERR_TAIL_CHECK if the fill bits are wrong).
// Positive: the rest of the payload is a redundant copy; no tail check.
// An error already set is kept.
int32_t finish_frame_decoding(RangeCoderState& rc);

// ---- Index-only sequencer --------------------------------------------------

// NLSF codebook of an LPC order (10 or 16) and signal type.
using NlsfCodebookLookup = const NlsfCodebook& (*)(int32_t order, int32_t signal_type);

struct FrameDecodeContext {
    int32_t first_frame = 1;       // non-zero: no frame of the packet decoded yet
    int32_t rate_khz = 16;         // in: current rate; out: the rate read on a first frame
    int32_t prev_type_offset = 0;  // in/out, as for decode_type_offset
    NlsfCodebookLookup nlsf_codebook = &brindle::nlsf_codebook;
};

struct FrameEnd {
    int32_t vad_flag = 0;
    int32_t terminator = 0;
    int32_t bytes_left = 0;
};

// Reads symbols 1..20 of one frame in bitstream order into `indices` (reset
// first), pulses[0, 20 * rate_khz) and `end`, then runs the end-of-frame
// checks. No parameter reconstruction. Returns rc.error; on FRAME_ERR_BAD_RATE
// it returns right after the rate symbol, leaving pulses and `end` untouched.
int32_t decode_frame_indices(RangeCoderState& rc, FrameDecodeContext& ctx, FrameIndices& indices, int32_t* pulses,
                             FrameEnd& end);

}  // namespace brindle
