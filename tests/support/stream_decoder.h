// A decoder fed packet by packet, collecting its PCM, for stream-level tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/decoder/decoder_state.h"

namespace brindle::test {

struct StreamDecoder {
    std::unique_ptr<DecoderState> st = std::make_unique<DecoderState>();
    DecoderControl ctl;
    std::array<int16_t, DECODER_OUTPUT_CAPACITY> out{};
    std::vector<int16_t> pcm;

    explicit StreamDecoder(int32_t caller_rate_hz) {
        decoder_init(*st);
        ctl.caller_rate_hz = caller_rate_hz;
    }
    // Decodes the payload `times` times, appends the output to pcm and
    // returns the sum of the statuses.
    int32_t decode(const std::vector<uint8_t>& payload, int32_t times = 1) {
        int32_t status = 0;
        for (int32_t t = 0; t < times; ++t) {
            int16_t count = 0;
            status += decode_packet(*st, ctl, payload.data(), static_cast<int32_t>(payload.size()), out.data(), count);
            pcm.insert(pcm.end(), out.begin(), out.begin() + count);
        }
        return status;
    }
};

// Energy of x[begin, end).
inline double energy(const std::vector<int16_t>& x, size_t begin, size_t end) {
    double e = 0;
    for (size_t n = begin; n < end; ++n) e += static_cast<double>(x[n]) * x[n];
    return e;
}

}  // namespace brindle::test
