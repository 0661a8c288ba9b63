// Codes half a second of a synthetic vowel at 48000 Hz in 40 ms packets
// and plays it at 8000 Hz. Exits 0 when every packet decoded to 40 ms.
#include <brindle/brindle.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Encoder and decoder are created at different rates, so the rate conversion happens inside the
// codec and the caller does no resampling. Each pass synthesizes one packet of input, encodes it
// and decodes it at once, reusing the same three buffers. A packet that fails is simply not
// counted, and the count decides the exit code.
int main() {
    constexpr int32_t rate = 48000;
    BrindleEncoderSettings s;
    brindle_encoder_settings_init(&s);
    // Must follow the init call, which fills in the defaults, and precede creation of the encoder.
    s.packet_ms = 40;
    int error = 0;
    BrindleEncoder* e = brindle_encoder_create(rate, &s, &error);
    BrindleDecoder* d = brindle_decoder_create(8000, &error);
    if (e == nullptr || d == nullptr) {
        std::fprintf(stderr, "create: %s\n", brindle_strerror(error));
        return 1;
    }
    const int32_t n = brindle_encoder_packet_samples(e);
    std::vector<int16_t> pcm(static_cast<size_t>(n));
    std::vector<uint8_t> packet(BRINDLE_MAX_PACKET_BYTES);
    std::vector<int16_t> out(BRINDLE_MAX_PACKET_SAMPLES(8000));
    int ok = 0;
    for (int32_t p = 0; p < 12; ++p) {
        for (int32_t i = 0; i < n; ++i) {
            // Time runs on across packets, so the tones stay continuous: with 1920 samples each,
            // packet 1 starts at 0.04 s.
            const double t = static_cast<double>(p * n + i) / rate;
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(7000.0 * std::sin(2 * 3.14159265 * 120 * t) +
                                                               2000.0 * std::sin(2 * 3.14159265 * 1100 * t));
        }
        const int32_t bytes = brindle_encode(e, pcm.data(), n, packet.data(), static_cast<int32_t>(packet.size()));
        const int32_t got = brindle_decode(d, packet.data(), bytes, out.data(), static_cast<int32_t>(out.size()));
        // 320 samples are 40 ms at the decoder's 8000 Hz.
        if (bytes > 0 && got == 320) ++ok;
    }
    std::printf("brindle %s: %d of 12 packets of 40 ms decoded at 8000 Hz\n", brindle_version(), ok);
    brindle_encoder_destroy(e);
    brindle_decoder_destroy(d);
    return ok == 12 ? 0 : 1;
}
