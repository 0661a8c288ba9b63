// Range coder driven by 16-bit cumulative tables.
//
// A cumulative table (CDF) of N + 1 non-decreasing entries from 0 to 65535
// codes N symbols; symbol s owns [cdf[s], cdf[s + 1]). The coder uses only
// 32-bit multiplications, shifts and compares. Errors are sticky: once
// `error` is set, every further operation on the state does nothing (and a
// decoder reads every symbol as 0).
#pragma once

#include <array>
#include <cstdint>

#include "codec/dsp/wide_path.h"

namespace brindle {

inline constexpr int32_t RANGE_BUFFER_BYTES = 1024;

inline constexpr int32_t RANGE_ERR_OUTPUT_FULL = -1;
inline constexpr int32_t RANGE_ERR_OUT_OF_CDF = -2;
inline constexpr int32_t RANGE_ERR_RENORM = -3;
inline constexpr int32_t RANGE_ERR_ZERO_RANGE = -4;
inline constexpr int32_t RANGE_ERR_TAIL_CHECK = -5;
inline constexpr int32_t RANGE_ERR_OVERRUN = -6;
// -7 is FRAME_ERR_BAD_RATE (codec/entropy/frame_syntax.h), which the frame
// syntax stores in the same error field.
inline constexpr int32_t RANGE_ERR_INPUT_TOO_LONG = -8;

struct RangeCoderState {
    int32_t limit = 0;     // encoder: capacity (1024); decoder: payload length
    int32_t position = 0;  // bytes written / bytes consumed beyond the first four
    uint32_t low = 0;
    uint32_t range = 0;
    int32_t error = 0;
    std::array<uint8_t, RANGE_BUFFER_BYTES> data{};
};

// Starts a packet: limit 1024, empty interval history, error cleared.
void range_encoder_reset(RangeCoderState& rc);
// cdf points at the table's first entry; s indexes the slot [cdf[s], cdf[s+1]),
// which must be non-empty. Writes 0..2 bytes; RANGE_ERR_OUTPUT_FULL when a
// byte would go beyond `limit`.
void range_encode_symbol(RangeCoderState& rc, int32_t s, const uint16_t* cdf);
// Bits occupied so far; bytes through `bytes`. Encoder and decoder states alike;
// on a decoder after a frame's last symbol it gives the encoder's byte count.
int32_t range_coded_length(const RangeCoderState& rc, int32_t& bytes);
// Writes the last one or two bytes with the unused low bits set to ones.
// Afterwards the first `bytes` (from range_coded_length before the flush)
// bytes of `data` are the packet. A flush that does not fit the buffer drops
// what does not fit and raises no error: check the length before flushing.
void range_encoder_flush(RangeCoderState& rc);

// Loads `length` bytes (0..1024) for decoding and clears the error; a longer
// payload only sets RANGE_ERR_INPUT_TOO_LONG. A negative length is taken as an
// empty payload. `payload` may be null when length is 0.
void range_decoder_start(RangeCoderState& rc, const uint8_t* payload, int32_t length);
// Decoded symbol through `symbol` (0 on any error); the search begins at
// `start`, which must be a valid symbol index of the table. Any start index
// gives the same symbol.
void range_decode_symbol(RangeCoderState& rc, int32_t& symbol, const uint16_t* cdf, int32_t start);
// The same for a table of exactly two symbols, {0, c, 65535}, without a
// search.
void range_decode_two_symbol(RangeCoderState& rc, int32_t& symbol, const uint16_t* cdf);
// The plain form of range_decode_symbol (byte by byte renormalisation), for
// the differential tests.
void range_decode_symbol_reference(RangeCoderState& rc, int32_t& symbol, const uint16_t* cdf, int32_t start);
// RANGE_ERR_TAIL_CHECK unless the stream ends inside the payload and the fill
// bits of its last byte are ones.
void range_decoder_check_tail(RangeCoderState& rc);

// The decoder's state held in locals for a run of symbols: taken from a
// state, then symbol after symbol, then written back once with store(), so
// that the code value and the range stay in registers from one symbol to
// the next instead of going through memory. Every symbol gives the result,
// the state and the error of range_decode_symbol_reference. The state it was
// taken from must not change (nor be read for its decoder fields) until the
// run is stored.
//
// For a table that starts at 0 and ends at 65535 the walk of
// range_decode_symbol has a closed form: the code value lies beyond the
// table exactly when it reaches range * 65535, and otherwise the symbol is
// the number of inner entries e with range * cdf[e] at or below it. The
// forms below for two and three symbols compute that count and the slot's
// ends from the products, with selects instead of branches: the choice
// between symbols of such tables (the signs, one-pulse and two-pulse
// splits) is close to a coin toss, which a branch predictor cannot learn.
class RangeDecoderRun {
public:
    explicit RangeDecoderRun(const RangeCoderState& rc)
        : low_(rc.low),
          range_(rc.range),
          position_(rc.position),
          limit_(rc.limit),
          error_(rc.error),
          data_(rc.data.data()) {}

    void store(RangeCoderState& rc) const {
        rc.low = low_;
        rc.range = range_;
        rc.position = position_;
        rc.error = error_;
    }
    bool failed() const { return error_ != 0; }

    // Any table, searched from `start`, as range_decode_symbol.
    BRINDLE_ALWAYS_INLINE int32_t symbol(const uint16_t* cdf, int32_t start) {
        if (error_ != 0) return 0;
        const uint32_t range = range_;
        const uint32_t low = low_;
        int32_t s = start;
        int32_t j = s + 1;
        if (range * cdf[s] > low) {
            do {
                if (s == 0) return fail(RANGE_ERR_OUT_OF_CDF);
                --s;
            } while (range * cdf[s] > low);
            j = s + 1;
        } else {
            while (range * cdf[j] <= low) {
                if (cdf[j] == TOP) return fail(RANGE_ERR_OUT_OF_CDF);
                ++j;
            }
            s = j - 1;
        }
        const uint32_t lo = range * cdf[s];
        narrow(low - lo, range * cdf[j] - lo);
        return s;
    }

    // The table {0, mid, 65535}.
    BRINDLE_ALWAYS_INLINE int32_t two_symbol(uint32_t mid) {
        if (error_ != 0) return 0;
        const uint32_t range = range_;
        const uint32_t low = low_;
        const uint32_t top = range * TOP;
        if (low >= top) return fail(RANGE_ERR_OUT_OF_CDF);
        const uint32_t p = range * mid;
        // All ones for the second symbol: the slot [p, top) instead of [0, p).
        // (Masks rather than conditional expressions, which the compiler
        // may turn back into the branch they are meant to avoid.)
        const uint32_t second = 0u - static_cast<uint32_t>(p <= low);
        narrow(low - (p & second), p + ((top - p - p) & second));
        return static_cast<int32_t>(second & 1u);
    }

    // The table {0, a, b, 65535}, a <= b.
    BRINDLE_ALWAYS_INLINE int32_t three_symbol(uint32_t a, uint32_t b) {
        if (error_ != 0) return 0;
        const uint32_t range = range_;
        const uint32_t low = low_;
        const uint32_t top = range * TOP;
        if (low >= top) return fail(RANGE_ERR_OUT_OF_CDF);
        const uint32_t pa = range * a;
        const uint32_t pb = range * b;
        // All ones at or past each inner entry; past b implies past a.
        const uint32_t past_a = 0u - static_cast<uint32_t>(pa <= low);
        const uint32_t past_b = 0u - static_cast<uint32_t>(pb <= low);
        const uint32_t lo = (pa & past_a) + ((pb - pa) & past_b);
        const uint32_t hi = pa + ((pb - pa) & past_a) + ((top - pb) & past_b);
        narrow(low - lo, hi - lo);
        return static_cast<int32_t>((past_a & 1u) + (past_b & 1u));
    }

    // A table from 0 to 65535 of more than K symbols whose symbol is most
    // often one of the first K: below entry K the entries are counted (no
    // branch on which slot holds the code value), from it on walked. The
    // counted part cannot fail: the code value lies below entry K.
    template <int32_t K>
    BRINDLE_ALWAYS_INLINE int32_t counted_head(const uint16_t* cdf) {
        if (error_ != 0) return 0;
        const uint32_t range = range_;
        const uint32_t low = low_;
        if (range * cdf[K] <= low) return symbol(cdf, K);
        // lo and hi move up one entry for every inner entry at or below the
        // code value: they end on the slot's two ends.
        uint32_t below = 0;
        uint32_t lo = 0;
        uint32_t hi = range * cdf[1];
        uint32_t count = 0;
        for (int32_t e = 1; e < K; ++e) {
            const uint32_t at = range * cdf[e];
            const uint32_t next = range * cdf[e + 1];
            const uint32_t past = 0u - static_cast<uint32_t>(at <= low);
            lo += (at - below) & past;
            hi += (next - at) & past;
            count -= past;
            below = at;
        }
        narrow(low - lo, hi - lo);
        return static_cast<int32_t>(count);
    }

private:
    static constexpr uint32_t TOP = 65535;

    int32_t fail(int32_t code) {
        error_ = code;
        return 0;
    }

    // Byte `position_ + 4` of the payload, or 0 beyond it; a byte is counted
    // while the position lies inside the payload.
    BRINDLE_ALWAYS_INLINE uint32_t next_byte() {
        uint32_t b = 0;
        if (position_ < limit_) {
            if (position_ + 4 < limit_) b = data_[position_ + 4];
            ++position_;
        }
        return b;
    }

    // Takes the slot: `low` is the code value less the slot's lower end,
    // `width` the slot's width (range times its probability). The slot holds
    // the code value, so low < width, and width > 0: the renormalisation
    // failures of the byte-by-byte form (a code value at or above 2^24 or
    // 2^16 where one or two bytes come in, an empty slot) cannot happen
    // here. (Selecting the one-byte case by mask instead of the branch was
    // 1 to 8 % slower on real streams: the branch predicts well enough, and
    // the selects lengthen the chain to the next symbol.)
    BRINDLE_ALWAYS_INLINE void narrow(uint32_t low, uint32_t width) {
        if (width >= (1u << 24)) {
            low_ = low;
            range_ = width >> 16;
        } else if (width >= (1u << 16)) {
            low_ = (low << 8) | next_byte();
            range_ = width >> 8;
        } else {
            low = (low << 8) | next_byte();
            low_ = (low << 8) | next_byte();
            range_ = width;
        }
    }

    uint32_t low_;
    uint32_t range_;
    int32_t position_;
    int32_t limit_;
    int32_t error_;
    const uint8_t* data_;
};

}  // namespace brindle
