// The shared codec: the one process-wide encoder and decoder behind every
// codec object, their control records, the fixed buffers that PCM and
// packets pass through, and the use count that decides when the two states
// exist.
//
// The first opening allocates and initialises both states and fixes the
// coding settings from the opening rate (20 ms packets at that rate;
// 8000 bit/s and complexity 1 at 8000 Hz, 12500 bit/s and complexity 0
// otherwise; no loss protection, in-band redundancy or DTX). Later openings
// only count; the last closing frees both states and returns the whole
// record to its state at load, so the next first opening codes exactly as
// in a fresh process.
//
// One process-wide lock guards the record: whoever fills a buffer, calls
// one of the operations below and reads the result holds it from the first
// step to the last (lock_shared_codec).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "codec/decoder/decoder_control.h"
#include "codec/decoder/decoder_state.h"
#include "codec/encoder/encoder_control.h"
#include "codec/encoder/encoder_state.h"

namespace brindle {

// One chunk of PCM for the encoder: 20 ms at 64 kHz, so any accepted rate.
inline constexpr int32_t SHARED_ENCODER_INPUT_SAMPLES = 1280;
inline constexpr int32_t SHARED_ENCODER_INPUT_BYTES = 2 * SHARED_ENCODER_INPUT_SAMPLES;
// Room given to the encoder for one packet.
inline constexpr int32_t SHARED_PACKET_BUFFER_BYTES = 250;
// Where the decoder leaves the PCM of one call (it needs 960 samples).
inline constexpr int32_t SHARED_DECODER_OUTPUT_SAMPLES = 19200;
// PCM of one whole packet: up to five frames of 20 ms at 48000 Hz, so a
// packet of several frames from another encoder never overflows it.
inline constexpr int32_t SHARED_PCM_SCRATCH_SAMPLES = 5 * 960;
inline constexpr int32_t SHARED_PCM_SCRATCH_BYTES = 2 * SHARED_PCM_SCRATCH_SAMPLES;
// Payload of the packet being decoded: the largest packet the decoder takes,
// so records of 201 to 250 bytes from our own encoder decode too.
inline constexpr int32_t SHARED_PACKET_SCRATCH_BYTES = 1024;

struct SharedCodec {
    EncoderControl encoder_control;
    int32_t decoder_state_size = 0;  // as reported by the decoder
    DecoderControl decoder_control;
    int32_t use_count = 0;           // openings not yet closed; 0 means closed
    int32_t encoder_state_size = 0;  // as reported by the encoder
    EncoderState* encoder = nullptr;
    int32_t internal_khz = 0;  // highest internal rate for the encoder; 0 again after the last closing
    int32_t expected_loss_percent = 0;
    int32_t redundancy_switch = 0;
    int32_t dtx_switch = 0;
    int32_t frame_samples = 0;  // 20 ms at the rate of the first opening
    DecoderState* decoder = nullptr;
    std::array<int16_t, SHARED_ENCODER_INPUT_SAMPLES> encoder_input{};
    std::array<uint8_t, SHARED_PACKET_BUFFER_BYTES> packet_buffer{};
    std::array<int16_t, SHARED_DECODER_OUTPUT_SAMPLES> decoder_output{};
    std::array<int16_t, SHARED_PCM_SCRATCH_SAMPLES> pcm_scratch{};
    std::array<uint8_t, SHARED_PACKET_SCRATCH_BYTES> packet_scratch{};
};

// The opening could not obtain memory for the encoder or decoder state.
inline constexpr int32_t SHARED_ERR_NO_MEMORY = -1;

// The process-wide record. Touch it only while holding the lock.
SharedCodec& shared_codec();

// Takes the process-wide lock of the shared codec for the caller's scope:
//   const auto lock = lock_shared_codec();
[[nodiscard]] std::lock_guard<std::mutex> lock_shared_codec();

// Counts one use; the first one (use count 0 before) allocates and
// initialises both states for sample_rate and writes both control records.
// Returns 0, or SHARED_ERR_NO_MEMORY when a state could not be allocated:
// then nothing is counted and the record is as it was.
int32_t shared_codec_open(int32_t sample_rate, int32_t target_bit_rate, int32_t complexity);

// Gives back one use; the last one frees both states and resets the record
// to its state at load. Nothing happens when the codec is closed.
void shared_codec_close();

// Encodes frame_samples samples from encoder_input into packet_buffer.
// Returns the packet length in bytes, 0 when no packet came out (closed,
// encoder error, or no packet completed).
int32_t shared_codec_encode_frame();

// Decodes the packet of payload_bytes bytes in packet_scratch, frame after
// frame until the decoder reports the packet complete, into pcm_scratch.
// Returns the number of samples left there (0 when closed).
int32_t shared_codec_decode_packet(int32_t payload_bytes);

}  // namespace brindle
