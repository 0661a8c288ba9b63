#include "api/shared_codec.h"

#include <algorithm>
#include <new>

#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_api.h"
#include "codec/entropy/frame_indices.h"

namespace brindle {

namespace {

// Zero at load, like every static record; lives for the whole process.
SharedCodec g_shared_codec;
// Constant-initialised, so it is usable before any dynamic initialisation.
std::mutex g_shared_codec_mutex;

// Highest internal rate the encoder may use, chosen at every first opening
// (the last closing forgets the previous choice): the listed rates get
// theirs, any other rate the highest internal rate it can carry, so
// 12000 Hz codes at 12 kHz.
int32_t choose_internal_khz(int32_t sample_rate) {
    if (sample_rate >= 24000) return 24;
    if (sample_rate == 16000) return 16;
    if (sample_rate == 8000) return 8;
    if (sample_rate >= 16000) return 16;
    if (sample_rate >= 12000) return 12;
    return 8;
}

// Everything back to its state at load: no history of an earlier message
// (internal rate choice, control records, PCM left in the exchange buffers)
// reaches the next first opening.
void reset_to_load_state(SharedCodec& sc) { sc = SharedCodec{}; }

// Appends one decoder call's output to the packet's PCM when it fits.
void append_decoded(SharedCodec& sc, int16_t samples, int32_t& total) {
    if (samples <= 0 || samples > DECODER_OUTPUT_CAPACITY) return;
    if (total + samples > SHARED_PCM_SCRATCH_SAMPLES) return;
    std::copy_n(sc.decoder_output.begin(), samples, sc.pcm_scratch.begin() + total);
    total += samples;
}

}  // namespace

SharedCodec& shared_codec() { return g_shared_codec; }

std::lock_guard<std::mutex> lock_shared_codec() { return std::lock_guard<std::mutex>(g_shared_codec_mutex); }

int32_t shared_codec_open(int32_t sample_rate, int32_t target_bit_rate, int32_t complexity) {
    SharedCodec& sc = g_shared_codec;
    if (sc.use_count < 0) sc.use_count = 0;
    if (sc.use_count > 0) {
        sc.use_count += 1;
        return 0;  // already open: this opening's settings are ignored
    }

    // Both states first, so that a failed allocation leaves the record as
    // it was (closed, nothing counted).
    auto* decoder = new (std::nothrow) DecoderState;
    auto* encoder = new (std::nothrow) EncoderState;
    if (decoder == nullptr || encoder == nullptr) {
        delete decoder;
        delete encoder;
        return SHARED_ERR_NO_MEMORY;
    }
    sc.use_count = 1;

    // rate * 20 / 1000 without the overflow of the product.
    const int32_t frame_samples = sample_rate / 50;
    sc.decoder_control.caller_rate_hz = sample_rate;
    sc.decoder_control.packet_frame_count = 1;
    sc.decoder_control.output_frame_samples = frame_samples;
    sc.frame_samples = frame_samples;
    sc.internal_khz = choose_internal_khz(sample_rate);

    sc.decoder_state_size = decoder_state_size();
    sc.decoder = decoder;
    decoder_init(*sc.decoder);

    sc.encoder_state_size = encoder_state_size();
    sc.encoder = encoder;
    // encoder_init reports the encoder's own settings into the control
    // record; all of them are replaced by ours below.
    encoder_init(*sc.encoder, sc.encoder_control);

    sc.encoder_control.caller_rate_hz = sample_rate;
    sc.encoder_control.internal_rate_cap_hz = sc.internal_khz * 1000;
    sc.encoder_control.packet_samples = frame_samples;
    sc.encoder_control.target_bit_rate = target_bit_rate;
    sc.encoder_control.expected_loss_percent = sc.expected_loss_percent;
    sc.encoder_control.complexity = complexity;
    sc.encoder_control.redundancy_switch = sc.redundancy_switch;
    sc.encoder_control.dtx_switch = sc.dtx_switch;
    return 0;
}

void shared_codec_close() {
    SharedCodec& sc = g_shared_codec;
    if (sc.use_count <= 0) return;
    sc.use_count -= 1;
    if (sc.use_count > 0) return;
    delete sc.decoder;
    delete sc.encoder;
    reset_to_load_state(sc);
}

int32_t shared_codec_encode_frame() {
    SharedCodec& sc = g_shared_codec;
    if (sc.use_count <= 0 || sc.encoder == nullptr) return 0;
    // An opening rate far beyond the accepted ones must not let the encoder
    // read past the input buffer (it would reject such a rate anyway).
    if (sc.frame_samples <= 0 || sc.frame_samples > SHARED_ENCODER_INPUT_SAMPLES) return 0;

    int16_t n_bytes = static_cast<int16_t>(SHARED_PACKET_BUFFER_BYTES);
    const int32_t status = encode_packet(*sc.encoder, sc.encoder_control, sc.encoder_input.data(),
                                         static_cast<int16_t>(sc.frame_samples), sc.packet_buffer.data(), n_bytes);
    if (status != 0) return 0;
    if (n_bytes <= 0 || n_bytes > SHARED_PACKET_BUFFER_BYTES) return 0;
    return n_bytes;
}

int32_t shared_codec_decode_packet(int32_t payload_bytes) {
    SharedCodec& sc = g_shared_codec;
    if (sc.use_count <= 0 || sc.decoder == nullptr) return 0;
    if (payload_bytes < 0 || payload_bytes > SHARED_PACKET_SCRATCH_BYTES) return 0;

    // The decoder's status is not needed: damaged frames come back
    // concealed, and only the sample count matters here.
    int32_t total = 0;
    int16_t samples = 0;
    decode_packet(*sc.decoder, sc.decoder_control, sc.packet_scratch.data(), payload_bytes, sc.decoder_output.data(),
                  samples);
    append_decoded(sc, samples, total);
    // The decoder ends every packet after at most five frames; the bound
    // keeps this loop finite whatever the control record says.
    for (int32_t calls = 1; sc.decoder_control.frames_pending != 0 && calls < MAX_FRAMES_PER_PACKET; ++calls) {
        decode_packet(*sc.decoder, sc.decoder_control, nullptr, 0, sc.decoder_output.data(), samples);
        append_decoded(sc, samples, total);
    }
    return total;
}

}  // namespace brindle
