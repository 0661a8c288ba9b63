#include "codec/entropy/range_coder.h"

#include <cstring>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"

namespace brindle {
namespace {

constexpr uint32_t CDF_TOP = 65535;

// Adds one to the written bytes ending at data[end - 1]: a lower end that
// wrapped past 2^32 carries into the bytes already emitted, and through any
// run of 0xFF bytes before them. The first byte never overflows: the interval
// spans less than 2^32 before anything is written, so no carry can leave the
// stream.
void propagate_carry(RangeCoderState& rc, int32_t end) {
    for (int32_t i = end - 1; i >= 0; --i) {
        const auto idx = ix(i);
        rc.data[idx] = static_cast<uint8_t>(rc.data[idx] + 1u);
        if (rc.data[idx] != 0) return;
    }
}

// Bits still to be written beyond `position` (2..10 while range is in
// 256..65535), from the scale of the interval.
int32_t pending_bits(uint32_t range) { return clz32(static_cast<int32_t>(range - 1u)) - 14; }

}  // namespace

void range_encoder_reset(RangeCoderState& rc) {
    rc.limit = RANGE_BUFFER_BYTES;
    rc.range = 0xFFFF;
    rc.position = 0;
    rc.low = 0;
    rc.error = 0;
}

void range_encode_symbol(RangeCoderState& rc, int32_t s, const uint16_t* cdf) {
    if (rc.error != 0) return;
    const uint32_t lo = cdf[s];
    const uint32_t hi = cdf[s + 1];
    expects(hi > lo, "range_encode_symbol: a coded symbol needs a non-empty slot");

    // Both products stay below 2^32 (range and table values are 16-bit); the
    // sum wraps exactly when the carry belongs to the bytes already written.
    const uint32_t old_low = rc.low;
    uint32_t low = old_low + rc.range * lo;
    const uint32_t w = rc.range * (hi - lo);
    if (low < old_low) propagate_carry(rc, rc.position);

    uint32_t range = 0;
    int32_t out_bytes = 0;
    if (w >= (1u << 24)) {
        range = w >> 16;
    } else if (w >= (1u << 16)) {
        range = w >> 8;
        out_bytes = 1;
    } else {
        range = w;
        out_bytes = 2;
    }

    int32_t position = rc.position;
    for (int32_t n = 0; n < out_bytes; ++n) {
        if (position >= rc.limit) {
            // The packet would exceed the buffer; low, range and position
            // keep their values from before this symbol.
            rc.error = RANGE_ERR_OUTPUT_FULL;
            return;
        }
        rc.data[ix(position)] = static_cast<uint8_t>(low >> 24);
        ++position;
        low <<= 8;
    }
    rc.low = low;
    rc.range = range;
    rc.position = position;
}

int32_t range_coded_length(const RangeCoderState& rc, int32_t& bytes) {
    const int32_t bits = 8 * rc.position + pending_bits(rc.range);
    bytes = (bits + 7) >> 3;
    return bits;
}

void range_encoder_flush(RangeCoderState& rc) {
    if (rc.error != 0) return;
    int32_t bytes = 0;
    const int32_t bits = range_coded_length(rc, bytes);
    const int32_t k = bits - 8 * rc.position;

    // Round the lower end up to the first value with k significant bits
    // inside the interval; the decoder needs nothing below those bits.
    uint32_t v = rc.low >> 8;
    v += 0x800000u >> (k - 1);
    v &= ~0u << (24 - k);
    if ((v & (1u << 24)) != 0) propagate_carry(rc, rc.position);

    if (rc.position < rc.limit) {
        rc.data[ix(rc.position)] = static_cast<uint8_t>(v >> 16);
        ++rc.position;
        if (k > 8 && rc.position < rc.limit) {
            rc.data[ix(rc.position)] = static_cast<uint8_t>(v >> 8);
            ++rc.position;
        }
    }

    // Fill the unused low bits of the last byte with ones; the tail check on
    // the decoder side looks for them.
    if ((bits & 7) != 0 && bytes - 1 < rc.limit) {
        const auto m = static_cast<uint8_t>(0xFFu >> (bits & 7));
        const auto last = ix(bytes - 1);
        rc.data[last] = static_cast<uint8_t>(rc.data[last] | m);
    }
}

void range_decoder_start(RangeCoderState& rc, const uint8_t* payload, int32_t length) {
    if (length > RANGE_BUFFER_BYTES) {
        rc.error = RANGE_ERR_INPUT_TOO_LONG;
        return;
    }
    const int32_t n = length < 0 ? 0 : length;
    if (n > 0) std::memmove(rc.data.data(), payload, ix(n));
    rc.limit = n;
    rc.position = 0;
    uint32_t low = 0;
    for (int32_t i = 0; i < 4; ++i) {
        low <<= 8;
        if (i < n) low |= rc.data[ix(i)];
    }
    rc.low = low;
    rc.range = 0xFFFF;
    rc.error = 0;
}

namespace {

// Narrows the interval to the symbol's slot [lo, hi) and reads the bytes that
// renormalisation brings in. (A branch-free form of the renormalisation,
// choosing the shift from the slot width, was slower: it lengthens the chain
// from one symbol's code value to the next, while these branches mostly
// predict well.)
inline void take_symbol(RangeCoderState& rc, int32_t& symbol, uint32_t low, uint32_t lo, uint32_t hi, int32_t s) {
    const uint32_t range = rc.range;
    low -= range * lo;
    const uint32_t w = range * (hi - lo);
    uint32_t new_range = 0;
    int32_t in_bytes = 0;
    if (w >= (1u << 24)) {
        new_range = w >> 16;
    } else if (w >= (1u << 16)) {
        new_range = w >> 8;
        if (low >= (1u << 24)) {
            rc.error = RANGE_ERR_RENORM;
            return;
        }
        in_bytes = 1;
    } else {
        new_range = w;
        if (low >= (1u << 16)) {
            rc.error = RANGE_ERR_RENORM;
            return;
        }
        in_bytes = 2;
    }

    // The first four payload bytes are already in `low`; bytes beyond the
    // payload read as 0 and are not counted.
    int32_t position = rc.position;
    for (int32_t n = 0; n < in_bytes; ++n) {
        low <<= 8;
        if (position < rc.limit) {
            const int32_t idx = position + 4;
            if (idx < rc.limit) low |= rc.data[ix(idx)];
            ++position;
        }
    }
    if (new_range == 0) {
        rc.error = RANGE_ERR_ZERO_RANGE;
        return;
    }
    rc.low = low;
    rc.range = new_range;
    rc.position = position;
    symbol = s;
}

}  // namespace

void range_decode_symbol(RangeCoderState& rc, int32_t& symbol, const uint16_t* cdf, int32_t start) {
    symbol = 0;
    if (rc.error != 0) return;
    const uint32_t range = rc.range;
    const uint32_t low = rc.low;

    // Linear search from the start index for s with
    // range * cdf[s] <= low < range * cdf[s + 1].
    int32_t s = start;
    int32_t j = s + 1;
    if (range * cdf[s] > low) {
        // Walk down; a table that starts at 0 always stops at entry 0.
        do {
            if (s == 0) {
                rc.error = RANGE_ERR_OUT_OF_CDF;
                return;
            }
            --s;
        } while (range * cdf[s] > low);
        j = s + 1;
    } else {
        // Walk up; passing the 65535 end means the code value lies outside
        // the table.
        while (range * cdf[j] <= low) {
            if (cdf[j] == CDF_TOP) {
                rc.error = RANGE_ERR_OUT_OF_CDF;
                return;
            }
            ++j;
        }
        s = j - 1;
    }
    take_symbol(rc, symbol, low, cdf[s], cdf[j], s);
}

void range_decode_two_symbol(RangeCoderState& rc, int32_t& symbol, const uint16_t* cdf) {
    symbol = 0;
    if (rc.error != 0) return;
    const uint32_t range = rc.range;
    const uint32_t low = rc.low;
    // The search of a two-symbol table from 0 to 65535 in one comparison:
    // the code value lies at or above the middle entry or below it, and
    // beyond the table where it reaches range * 65535.
    if (range * CDF_TOP <= low) {
        rc.error = RANGE_ERR_OUT_OF_CDF;
        return;
    }
    const uint32_t mid = cdf[1];
    const bool second = range * mid <= low;
    take_symbol(rc, symbol, low, second ? mid : 0u, second ? CDF_TOP : mid, second ? 1 : 0);
}

void range_decode_symbol_reference(RangeCoderState& rc, int32_t& symbol, const uint16_t* cdf, int32_t start) {
    symbol = 0;
    if (rc.error != 0) return;
    const uint32_t range = rc.range;
    uint32_t low = rc.low;

    // Linear search from the start index for s with
    // range * cdf[s] <= low < range * cdf[s + 1].
    int32_t s = start;
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (range * cdf[s] > low) {
        // Walk down; a table that starts at 0 always stops at entry 0.
        do {
            if (s == 0) {
                rc.error = RANGE_ERR_OUT_OF_CDF;
                return;
            }
            --s;
        } while (range * cdf[s] > low);
        lo = cdf[s];
        hi = cdf[s + 1];
    } else {
        // Walk up; passing the 65535 end means the code value lies outside
        // the table.
        int32_t j = s + 1;
        while (range * cdf[j] <= low) {
            if (cdf[j] == CDF_TOP) {
                rc.error = RANGE_ERR_OUT_OF_CDF;
                return;
            }
            ++j;
        }
        s = j - 1;
        lo = cdf[s];
        hi = cdf[j];
    }

    low -= range * lo;
    const uint32_t w = range * (hi - lo);
    uint32_t new_range = 0;
    int32_t in_bytes = 0;
    if (w >= (1u << 24)) {
        new_range = w >> 16;
    } else if (w >= (1u << 16)) {
        new_range = w >> 8;
        if (low >= (1u << 24)) {
            rc.error = RANGE_ERR_RENORM;
            return;
        }
        in_bytes = 1;
    } else {
        new_range = w;
        if (low >= (1u << 16)) {
            rc.error = RANGE_ERR_RENORM;
            return;
        }
        in_bytes = 2;
    }

    // The first four payload bytes are already in `low`; bytes beyond the
    // payload read as 0 and are not counted.
    int32_t position = rc.position;
    for (int32_t n = 0; n < in_bytes; ++n) {
        low <<= 8;
        if (position < rc.limit) {
            const int32_t idx = position + 4;
            if (idx < rc.limit) low |= rc.data[ix(idx)];
            ++position;
        }
    }
    if (new_range == 0) {
        rc.error = RANGE_ERR_ZERO_RANGE;
        return;
    }
    rc.low = low;
    rc.range = new_range;
    rc.position = position;
    symbol = s;
}

void range_decoder_check_tail(RangeCoderState& rc) {
    if (rc.error != 0) return;
    int32_t bytes = 0;
    const int32_t bits = range_coded_length(rc, bytes);
    if (bytes - 1 >= rc.limit) {
        rc.error = RANGE_ERR_TAIL_CHECK;
        return;
    }
    if ((bits & 7) != 0) {
        const auto m = static_cast<uint8_t>(0xFFu >> (bits & 7));
        if ((rc.data[ix(bytes - 1)] & m) != m) rc.error = RANGE_ERR_TAIL_CHECK;
    }
}

}  // namespace brindle
