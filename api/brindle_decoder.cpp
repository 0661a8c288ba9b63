// The C interface's decoder: one DecoderState per object; a whole packet,
// all of its frames, per call.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "api/brindle/brindle.h"
#include "codec/decoder/decoder_api.h"

namespace {

// decode_packet writes at most one frame plus one sample at the caller's
// rate per call, into a buffer of DECODER_OUTPUT_CAPACITY samples.
constexpr int32_t FRAME_ROOM = brindle::DECODER_OUTPUT_CAPACITY;
constexpr int32_t PACKET_ROOM = BRINDLE_MAX_FRAMES_PER_PACKET * (brindle::DECODER_MAX_CALLER_RATE_HZ / 50 + 1);
// A payload length the decoder takes as a lost packet (longer than any
// packet); the payload is then not read.
constexpr int32_t LOST_PACKET_LENGTH = BRINDLE_MAX_PACKET_BYTES + 1;

}  // namespace

struct BrindleDecoder {
    brindle::DecoderState state;
    brindle::DecoderState snapshot;  // the state before a packet that may not fit the caller's buffer
    brindle::DecoderControl control;
    int32_t sample_rate = 0;
    int32_t last_frames = 1;  // frames delivered for the last packet: what a lost packet conceals
    int32_t snapshot_last_frames = 1;
    std::array<int16_t, PACKET_ROOM + FRAME_ROOM> pcm;
};

namespace {

void restart(BrindleDecoder& d) {
    brindle::decoder_init(d.state);
    d.control = brindle::DecoderControl{};
    d.control.caller_rate_hz = d.sample_rate;
    d.control.output_frame_samples = d.sample_rate / 50;
    d.control.packet_frame_count = 1;
    d.last_frames = 1;
}

// Decodes one packet (null: lost) into d.pcm; returns the sample count.
int32_t decode_into_buffer(BrindleDecoder& d, const uint8_t* packet, int32_t bytes) {
    int32_t total = 0;
    int32_t frames = 0;
    int16_t count = 0;
    if (packet == nullptr) {
        // A lost packet: conceal as many frames as the last packet held.
        static const uint8_t unused = 0;
        for (int32_t f = 0; f < d.last_frames; ++f) {
            brindle::decode_packet(d.state, d.control, &unused, LOST_PACKET_LENGTH, d.pcm.data() + total, count);
            total += std::max<int32_t>(count, 0);
        }
        return total;
    }
    brindle::decode_packet(d.state, d.control, packet, bytes, d.pcm.data() + total, count);
    total += std::max<int32_t>(count, 0);
    frames = 1;
    while (d.control.frames_pending != 0 && frames < BRINDLE_MAX_FRAMES_PER_PACKET) {
        brindle::decode_packet(d.state, d.control, nullptr, 0, d.pcm.data() + total, count);
        total += std::max<int32_t>(count, 0);
        ++frames;
    }
    d.last_frames = frames;
    return total;
}

}  // namespace

extern "C" {

BrindleDecoder* brindle_decoder_create(int32_t sample_rate, int* error) {
    int status = BRINDLE_OK;
    BrindleDecoder* d = nullptr;
    if (sample_rate < brindle::DECODER_MIN_CALLER_RATE_HZ || sample_rate > brindle::DECODER_MAX_CALLER_RATE_HZ) {
        status = BRINDLE_ERR_SAMPLE_RATE;
    } else {
        d = new (std::nothrow) BrindleDecoder;
        if (d == nullptr) {
            status = BRINDLE_ERR_OUT_OF_MEMORY;
        } else {
            d->sample_rate = sample_rate;
            restart(*d);
        }
    }
    if (error != nullptr) *error = status;
    return d;
}

int32_t brindle_decode(BrindleDecoder* d, const uint8_t* packet, int32_t bytes, int16_t* pcm, int32_t capacity) {
    if (d == nullptr || pcm == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    if ((packet != nullptr && bytes < 0) || capacity < 0) return BRINDLE_ERR_BAD_LENGTH;

    // Output that turns out larger than the caller's buffer must leave the
    // decoder as it was: keep a copy of the state when that can happen.
    const bool may_not_fit = capacity < BRINDLE_MAX_PACKET_SAMPLES(d->sample_rate);
    if (may_not_fit) {
        d->snapshot = d->state;
        d->snapshot_last_frames = d->last_frames;
    }
    const brindle::DecoderControl control_before = d->control;
    const int32_t total = decode_into_buffer(*d, packet, bytes);
    if (total > capacity) {
        d->state = d->snapshot;
        d->last_frames = d->snapshot_last_frames;
        d->control = control_before;
        return BRINDLE_ERR_BUFFER_TOO_SMALL;
    }
    std::copy_n(d->pcm.data(), total, pcm);
    return total;
}

int brindle_decoder_reset(BrindleDecoder* d) {
    if (d == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    restart(*d);
    return BRINDLE_OK;
}

void brindle_decoder_destroy(BrindleDecoder* d) { delete d; }

}  // extern "C"
