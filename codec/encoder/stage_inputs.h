// The inputs of the frame pipeline's stages, gathered from the encoder state.
//
// Each analysis stage reads a small input record, its own run-time state and
// the frame control it fills; these functions are the one place that knows
// where in EncoderState each input lives.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_state.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/gain_processing.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/encoder/pitch_analysis.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/redundant_coding.h"

namespace brindle {

// IN frame[-frame_length, frame_length + pitch_lookahead - 1]
PitchAnalysisInput pitch_analysis_input(const EncoderState& state, const int16_t* frame);

// IN pitch_residual[0, frame_length-1]
// IN frame[-shape_lookahead, frame_length + shape_lookahead - 1]
NoiseShapeInput noise_shape_input(const EncoderState& state, const int16_t* pitch_residual, const int16_t* frame);

// IN frame[0, frame_length-1]
PrefilterInput prefilter_input(const EncoderState& state, const EncoderFrameControl& control, const int16_t* frame);

// IN frame[-prediction_order, frame_length-1]
// IN pitch_residual[0, 2*frame_length-1]
PredictorInput predictor_input(const EncoderState& state, const int16_t* frame, const int16_t* pitch_residual);

GainInput gain_input(const EncoderState& state);

// The frame syntax of the packet being written, with dtx.voice_active as the
// VAD flag.
PacketSyntax packet_syntax(const EncoderState& state);

// IN weighted[0, frame_length-1]
RedundancyInput redundancy_input(const EncoderState& state, const EncoderFrameControl& control,
                                 const int16_t* weighted);

}  // namespace brindle
