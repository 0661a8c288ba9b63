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

}  // namespace brindle
