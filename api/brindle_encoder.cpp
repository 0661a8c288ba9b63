// The C interface's encoder: one EncoderState per object, the settings
// checked as a whole before any is applied, exactly one packet per call.
#include <algorithm>
#include <cstring>
#include <new>

#include "api/brindle/brindle.h"
#include "api/internal_rate_choice.h"
#include "codec/encoder/encoder_api.h"

struct BrindleEncoder {
    brindle::EncoderState state;
    brindle::EncoderState snapshot;  // the state before the packet being coded
    brindle::EncoderControl control;
    BrindleEncoderSettings settings;
    int32_t sample_rate = 0;
    int32_t internal_rate_hz = 0;  // the rate the settings ask for, before the cap by the sample rate
    uint8_t packet[BRINDLE_MAX_PACKET_BYTES];
};

namespace {

bool is_encoder_rate(int32_t hz) {
    return hz == 8000 || hz == 12000 || hz == 16000 || hz == 24000 || hz == 32000 || hz == 44100 || hz == 48000;
}

bool is_internal_rate(int32_t hz) { return hz == 8000 || hz == 12000 || hz == 16000 || hz == 24000; }

bool is_packet_ms(int32_t ms) { return ms == 20 || ms == 40 || ms == 60 || ms == 80 || ms == 100; }

int check_settings(const BrindleEncoderSettings& s) {
    if (s.bit_rate < 5000 || s.bit_rate > 100000) return BRINDLE_ERR_BIT_RATE;
    if (s.complexity < 0 || s.complexity > 2) return BRINDLE_ERR_COMPLEXITY;
    if (!is_internal_rate(s.max_internal_rate)) return BRINDLE_ERR_INTERNAL_RATE;
    if (s.internal_rate != 0 && (!is_internal_rate(s.internal_rate) || s.internal_rate > s.max_internal_rate)) {
        return BRINDLE_ERR_INTERNAL_RATE;
    }
    if (!is_packet_ms(s.packet_ms)) return BRINDLE_ERR_PACKET_MS;
    if (s.expected_loss_percent < 0 || s.expected_loss_percent > 100) return BRINDLE_ERR_LOSS;
    if (s.fec != 0 && s.fec != 1) return BRINDLE_ERR_FEC;
    if (s.dtx != 0 && s.dtx != 1) return BRINDLE_ERR_DTX;
    return BRINDLE_OK;
}

// Takes checked settings into the control record and the fixed rate.
void apply_settings(BrindleEncoder& e, const BrindleEncoderSettings& s) {
    e.settings = s;
    e.internal_rate_hz = s.internal_rate != 0 ? s.internal_rate
                                              : brindle::choose_api_internal_rate(s.bit_rate, s.complexity,
                                                                                  s.max_internal_rate, e.sample_rate);
    e.state.settings.fixed_internal_rate_khz = e.internal_rate_hz / 1000;
    brindle::EncoderControl& c = e.control;
    c.caller_rate_hz = e.sample_rate;
    c.internal_rate_cap_hz = s.max_internal_rate;
    c.packet_samples = s.packet_ms * e.sample_rate / 1000;
    c.target_bit_rate = s.bit_rate;
    c.expected_loss_percent = s.expected_loss_percent;
    c.complexity = s.complexity;
    c.redundancy_switch = s.fec;
    c.dtx_switch = s.dtx;
}

// Codes one packet of PCM at bit_rate into e.packet. Returns 0 when the
// packet came out whole (or DTX suppressed it), else non-zero: a packet that
// overflows the range coder is dropped by the encoder with a status of 0
// when later frames of the call start the next packet, so success is also
// judged by the packet having been completed.
int32_t code_packet(BrindleEncoder& e, const int16_t* pcm, int32_t bit_rate, int16_t& n_bytes) {
    brindle::EncoderControl control = e.control;
    control.target_bit_rate = bit_rate;
    n_bytes = BRINDLE_MAX_PACKET_BYTES;
    const int32_t status =
        brindle::encode_packet(e.state, control, pcm, static_cast<int16_t>(control.packet_samples), e.packet, n_bytes);
    if (status != 0) return status;
    const bool suppressed = e.state.settings.dtx_switch != 0 && e.state.dtx.in_dtx != 0;
    const bool complete = e.state.packet.frames_in_packet == 0 && (n_bytes > 0 || suppressed);
    return complete ? 0 : brindle::ENC_ERR_INTERNAL;
}

void restart(BrindleEncoder& e) {
    brindle::EncoderControl reported;
    brindle::encoder_init(e.state, reported);
    apply_settings(e, e.settings);
}

}  // namespace

extern "C" {

void brindle_encoder_settings_init(BrindleEncoderSettings* s) {
    if (s == nullptr) return;
    s->bit_rate = 12500;
    s->complexity = 2;
    s->internal_rate = 0;
    s->max_internal_rate = 24000;
    s->packet_ms = 20;
    s->expected_loss_percent = 0;
    s->fec = 0;
    s->dtx = 0;
}

BrindleEncoder* brindle_encoder_create(int32_t sample_rate, const BrindleEncoderSettings* s, int* error) {
    BrindleEncoderSettings settings;
    brindle_encoder_settings_init(&settings);
    if (s != nullptr) settings = *s;
    int status = is_encoder_rate(sample_rate) ? check_settings(settings) : BRINDLE_ERR_SAMPLE_RATE;
    BrindleEncoder* e = nullptr;
    if (status == BRINDLE_OK) {
        e = new (std::nothrow) BrindleEncoder;
        if (e == nullptr) {
            status = BRINDLE_ERR_OUT_OF_MEMORY;
        } else {
            e->sample_rate = sample_rate;
            e->settings = settings;
            restart(*e);
        }
    }
    if (error != nullptr) *error = status;
    return e;
}

int brindle_encoder_set(BrindleEncoder* e, const BrindleEncoderSettings* s) {
    if (e == nullptr || s == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    const int status = check_settings(*s);
    if (status != BRINDLE_OK) return status;
    apply_settings(*e, *s);
    return BRINDLE_OK;
}

int brindle_encoder_get(const BrindleEncoder* e, BrindleEncoderSettings* s) {
    if (e == nullptr || s == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    *s = e->settings;
    return BRINDLE_OK;
}

int32_t brindle_encoder_packet_samples(const BrindleEncoder* e) {
    if (e == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    return e->control.packet_samples;
}

int32_t brindle_encoder_internal_rate(const BrindleEncoder* e) {
    if (e == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    return std::min({e->internal_rate_hz, e->settings.max_internal_rate, e->sample_rate / 1000 * 1000});
}

int32_t brindle_encode(BrindleEncoder* e, const int16_t* pcm, int32_t samples, uint8_t* packet, int32_t capacity) {
    if (e == nullptr || pcm == nullptr || packet == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    if (samples < 0 || capacity < 0) return BRINDLE_ERR_BAD_LENGTH;
    if (samples != e->control.packet_samples) return BRINDLE_ERR_FRAME_SIZE;

    // A failed packet leaves the encoder as it was before the call.
    e->snapshot = e->state;
    int16_t n_bytes = 0;
    int32_t status = code_packet(*e, pcm, e->control.target_bit_rate, n_bytes);
    // Long packets at high bit rates can outgrow the largest packet on
    // noisy input: such a packet is coded again, from the same state, at a
    // lower bit rate until it fits.
    for (int32_t bit_rate = e->control.target_bit_rate * 3 / 4; status != 0 && bit_rate >= 5000;
         bit_rate = bit_rate * 3 / 4) {
        e->state = e->snapshot;
        status = code_packet(*e, pcm, bit_rate, n_bytes);
    }
    if (status != 0) {
        e->state = e->snapshot;
        return BRINDLE_ERR_INTERNAL;
    }
    if (n_bytes > capacity) {
        e->state = e->snapshot;
        return BRINDLE_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(packet, e->packet, static_cast<size_t>(n_bytes));
    return n_bytes;
}

int brindle_encoder_reset(BrindleEncoder* e) {
    if (e == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    restart(*e);
    return BRINDLE_OK;
}

void brindle_encoder_destroy(BrindleEncoder* e) { delete e; }

}  // extern "C"
