// The message writer: PCM in any amount per call, coded packet by packet
// into records of the voice-message stream (a 16-bit little-endian length,
// then the packet). A packet that DTX suppresses leaves one record of
// length 0 per frame, which players conceal as one frame each, so the
// message keeps its length. Finishing pads the last packet with silence
// and codes enough further silence to bring the codec's delay out.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "api/brindle/brindle.h"
#include "api/voice_message_stream.h"

namespace {

// 100 ms at 48000 Hz: the largest packet of PCM.
constexpr int32_t MAX_PACKET_PCM = 4800;
// The most bytes one packet can leave: its record, or one empty record per
// frame under DTX.
constexpr int64_t MAX_PACKET_RECORD_BYTES = brindle::RECORD_LENGTH_BYTES + BRINDLE_MAX_PACKET_BYTES;

}  // namespace

struct BrindleMessageWriter {
    BrindleEncoder* encoder = nullptr;
    int32_t sample_rate = 0;
    int32_t packet_samples = 0;
    int32_t frames_per_packet = 1;
    int32_t fill = 0;  // samples of the packet being collected
    int64_t samples_written = 0;
    bool finished = false;
    std::array<int16_t, MAX_PACKET_PCM> pcm{};
    std::array<uint8_t, BRINDLE_MAX_PACKET_BYTES> packet{};
};

namespace {

int32_t flush_samples(const BrindleMessageWriter& w) {
    return static_cast<int32_t>(int64_t{BRINDLE_MESSAGE_FLUSH_MS} * w.sample_rate / 1000);
}

// Packets that `samples` more samples complete, or that finishing codes
// (samples < 0).
int64_t packets_for(const BrindleMessageWriter& w, int64_t samples, bool finish) {
    if (!finish) return (w.fill + samples) / w.packet_samples;
    if (w.samples_written == 0) return 0;
    return (w.fill + flush_samples(w) + w.packet_samples - 1) / w.packet_samples;
}

int32_t bound_of(int64_t packets) {
    const int64_t bytes = packets * MAX_PACKET_RECORD_BYTES;
    return bytes > INT32_MAX ? BRINDLE_ERR_BAD_LENGTH : static_cast<int32_t>(bytes);
}

// Codes the collected packet into out; returns the bytes written or an error.
int32_t code_packet(BrindleMessageWriter& w, uint8_t* out) {
    const int32_t n = brindle_encode(w.encoder, w.pcm.data(), w.packet_samples, w.packet.data(),
                                     static_cast<int32_t>(w.packet.size()));
    w.fill = 0;
    if (n < 0) return n;
    if (n == 0) {
        for (int32_t f = 0; f < w.frames_per_packet; ++f) brindle::put_record_length(out + 2 * f, 0);
        return 2 * w.frames_per_packet;
    }
    brindle::put_record_length(out, n);
    std::copy_n(w.packet.data(), n, out + brindle::RECORD_LENGTH_BYTES);
    return brindle::RECORD_LENGTH_BYTES + n;
}

}  // namespace

extern "C" {

BrindleMessageWriter* brindle_message_writer_create(int32_t sample_rate, const BrindleEncoderSettings* s, int* error) {
    int status = BRINDLE_OK;
    BrindleEncoder* encoder = brindle_encoder_create(sample_rate, s, &status);
    BrindleMessageWriter* w = nullptr;
    if (encoder != nullptr) {
        w = new (std::nothrow) BrindleMessageWriter;
        if (w == nullptr) {
            brindle_encoder_destroy(encoder);
            status = BRINDLE_ERR_OUT_OF_MEMORY;
        } else {
            BrindleEncoderSettings settings;
            brindle_encoder_get(encoder, &settings);
            w->encoder = encoder;
            w->sample_rate = sample_rate;
            w->packet_samples = brindle_encoder_packet_samples(encoder);
            w->frames_per_packet = settings.packet_ms / 20;
        }
    }
    if (error != nullptr) *error = status;
    return w;
}

int32_t brindle_message_write_bound(const BrindleMessageWriter* w, int32_t samples) {
    if (w == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    if (samples < 0) return BRINDLE_ERR_BAD_LENGTH;
    if (w->finished) return 0;
    return bound_of(std::max(packets_for(*w, samples, false), samples == 0 ? packets_for(*w, 0, true) : 0));
}

int32_t brindle_message_write(BrindleMessageWriter* w, const int16_t* pcm, int32_t samples, uint8_t* out,
                              int32_t capacity) {
    if (w == nullptr || out == nullptr || (pcm == nullptr && samples > 0)) return BRINDLE_ERR_NULL_ARGUMENT;
    if (w->finished) return BRINDLE_ERR_FINISHED;
    if (samples < 0 || capacity < 0) return BRINDLE_ERR_BAD_LENGTH;
    const int32_t bound = bound_of(packets_for(*w, samples, false));
    if (bound < 0) return bound;
    if (capacity < bound) return BRINDLE_ERR_BUFFER_TOO_SMALL;

    int32_t written = 0;
    int32_t taken = 0;
    while (taken < samples) {
        const int32_t t = std::min(samples - taken, w->packet_samples - w->fill);
        std::copy_n(pcm + taken, t, w->pcm.data() + w->fill);
        w->fill += t;
        taken += t;
        w->samples_written += t;
        if (w->fill < w->packet_samples) break;
        const int32_t n = code_packet(*w, out + written);
        if (n < 0) return n;
        written += n;
    }
    return written;
}

int32_t brindle_message_finish(BrindleMessageWriter* w, uint8_t* out, int32_t capacity) {
    if (w == nullptr || out == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    if (w->finished) return BRINDLE_ERR_FINISHED;
    if (capacity < 0) return BRINDLE_ERR_BAD_LENGTH;
    const int64_t packets = packets_for(*w, 0, true);
    if (capacity < bound_of(packets)) return BRINDLE_ERR_BUFFER_TOO_SMALL;

    int32_t written = 0;
    for (int64_t p = 0; p < packets; ++p) {
        std::fill(w->pcm.begin() + w->fill, w->pcm.begin() + w->packet_samples, int16_t{0});
        w->fill = w->packet_samples;
        const int32_t n = code_packet(*w, out + written);
        if (n < 0) return n;
        written += n;
    }
    w->finished = true;
    return written;
}

void brindle_message_writer_destroy(BrindleMessageWriter* w) {
    if (w == nullptr) return;
    brindle_encoder_destroy(w->encoder);
    delete w;
}

}  // extern "C"
