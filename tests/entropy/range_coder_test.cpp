#include "codec/entropy/range_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/cdf_checks.h"

namespace brindle {
namespace {

using Cdf = std::vector<uint16_t>;

const Cdf kRate = {0, 16000, 32000, 48000, 65535};
const Cdf kVad = {0, 22000, 65535};
const Cdf kDeltaGain = {0,     2358,  3856,  7023,  15376, 53058, 59135, 61555, 62784, 63498, 63949, 64265,
                        64478, 64647, 64783, 64894, 64986, 65052, 65113, 65169, 65213, 65252, 65284, 65314,
                        65338, 65359, 65377, 65392, 65403, 65415, 65424, 65432, 65440, 65448, 65455, 65462,
                        65470, 65477, 65484, 65491, 65499, 65506, 65513, 65521, 65528, 65535};
// A slot of width 2^m + 1 from a fresh state leaves range = 2^m.
const Cdf kPow2 = {0, 4097, 65535};
const Cdf kNarrow = {0, 257, 65278, 65535};
const Cdf kTiny = {0, 1, 65534, 65535};

struct Coded {
    int32_t symbol;
    const Cdf* cdf;
};

std::vector<uint8_t> encode_packet(const std::vector<Coded>& symbols) {
    RangeCoderState rc;
    range_encoder_reset(rc);
    for (const Coded& c : symbols) range_encode_symbol(rc, c.symbol, c.cdf->data());
    int32_t bytes = 0;
    range_coded_length(rc, bytes);
    range_encoder_flush(rc);
    EXPECT_EQ(rc.error, 0);
    EXPECT_EQ(rc.position, bytes);
    return {rc.data.begin(), rc.data.begin() + bytes};
}

std::vector<uint8_t> packet_of(const RangeCoderState& rc) { return {rc.data.begin(), rc.data.begin() + rc.position}; }

// Decodes with start index 0 and returns the symbols.
std::vector<int32_t> decode_all(const std::vector<uint8_t>& payload, const std::vector<Coded>& layout,
                                RangeCoderState& rc) {
    range_decoder_start(rc, payload.data(), static_cast<int32_t>(payload.size()));
    std::vector<int32_t> out;
    for (const Coded& c : layout) {
        int32_t s = -1;
        range_decode_symbol(rc, s, c.cdf->data(), 0);
        out.push_back(s);
    }
    return out;
}

std::vector<int32_t> symbols_of(const std::vector<Coded>& coded) {
    std::vector<int32_t> out;
    for (const Coded& c : coded) out.push_back(c.symbol);
    return out;
}

// The byte format itself, not just encoder/decoder agreement: streams worked
// out by hand from the coding rules (renormalisation thresholds, rounding
// and fill bits of the flush).
TEST(RangeCoderFormat, FlushedStreamsMatchKnownBytes) {
    struct Case {
        std::string name;
        std::vector<Coded> symbols;
        int32_t bits;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"nothing coded: 0x40 rounded, six fill bits", {}, 2, {0x7F}},
        {"two symbols, no byte before the flush", {{2, &kRate}, {1, &kVad}}, 4, {0xAF}},
        {"mixed tables, rare delta symbols",
         {{2, &kRate},
          {44, &kDeltaGain},
          {0, &kDeltaGain},
          {4, &kDeltaGain},
          {30, &kDeltaGain},
          {1, &kVad},
          {3, &kRate},
          {0, &kVad},
          {20, &kDeltaGain},
          {44, &kDeltaGain},
          {44, &kDeltaGain},
          {1, &kVad}},
         77,
         {0xBB, 0x7C, 0x9B, 0xBE, 0xA2, 0xF0, 0x29, 0xBF, 0x57, 0x6F}},
        {"range 4096 after one symbol: 6 bits", {{0, &kPow2}}, 6, {0x07}},
        {"range 256 after one symbol: 10 bits, two flush bytes", {{0, &kNarrow}}, 10, {0x00, 0x7F}},
        // Every renormalisation band (including both ends of the one-byte
        // band) and eleven carries.
        {"90 symbols over six tables",
         {{1, &kNarrow},     {3, &kDeltaGain},  {18, &kDeltaGain}, {1, &kVad},        {1, &kPow2},
          {14, &kDeltaGain}, {2, &kRate},       {1, &kPow2},       {0, &kVad},        {0, &kNarrow},
          {0, &kRate},       {0, &kRate},       {1, &kNarrow},     {2, &kRate},       {31, &kDeltaGain},
          {18, &kDeltaGain}, {1, &kVad},        {36, &kDeltaGain}, {2, &kTiny},       {0, &kPow2},
          {1, &kRate},       {0, &kTiny},       {41, &kDeltaGain}, {0, &kVad},        {0, &kRate},
          {0, &kRate},       {0, &kVad},        {3, &kRate},       {2, &kTiny},       {0, &kVad},
          {0, &kVad},        {2, &kNarrow},     {1, &kPow2},       {0, &kRate},       {0, &kVad},
          {1, &kVad},        {0, &kNarrow},     {1, &kVad},        {0, &kPow2},       {1, &kTiny},
          {0, &kVad},        {1, &kVad},        {2, &kNarrow},     {0, &kTiny},       {35, &kDeltaGain},
          {1, &kVad},        {0, &kPow2},       {0, &kPow2},       {1, &kNarrow},     {1, &kPow2},
          {0, &kNarrow},     {2, &kNarrow},     {2, &kTiny},       {1, &kTiny},       {0, &kVad},
          {2, &kRate},       {1, &kTiny},       {0, &kPow2},       {1, &kNarrow},     {1, &kPow2},
          {28, &kDeltaGain}, {13, &kDeltaGain}, {32, &kDeltaGain}, {1, &kTiny},       {0, &kTiny},
          {0, &kPow2},       {2, &kRate},       {0, &kRate},       {13, &kDeltaGain}, {3, &kRate},
          {2, &kNarrow},     {1, &kRate},       {40, &kDeltaGain}, {0, &kPow2},       {0, &kPow2},
          {2, &kTiny},       {0, &kVad},        {1, &kNarrow},     {2, &kNarrow},     {2, &kTiny},
          {1, &kVad},        {0, &kNarrow},     {0, &kPow2},       {3, &kRate},       {33, &kDeltaGain},
          {35, &kDeltaGain}, {1, &kVad},        {0, &kPow2},       {2, &kNarrow},     {2, &kNarrow}},
         475,
         {0x3C, 0x69, 0x3C, 0xC8, 0x38, 0x59, 0xEF, 0x1F, 0xB7, 0x20, 0x4A, 0x55, 0x3D, 0x3F, 0x1B,
          0x3C, 0xFB, 0x6D, 0x72, 0xC8, 0xB8, 0x41, 0x5E, 0x6C, 0x5C, 0x2C, 0xD0, 0x83, 0xC1, 0x30,
          0x95, 0x06, 0x73, 0x16, 0xA0, 0x11, 0x15, 0x5C, 0x9E, 0x60, 0xF1, 0x74, 0x51, 0x02, 0xAB,
          0xAD, 0xD1, 0x42, 0xA5, 0x9E, 0x36, 0xF4, 0xCF, 0xB7, 0x3A, 0xA6, 0x83, 0xA0, 0x61, 0x3F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeCoderState enc;
        range_encoder_reset(enc);
        for (const Coded& s : c.symbols) range_encode_symbol(enc, s.symbol, s.cdf->data());
        int32_t bytes = 0;
        EXPECT_EQ(range_coded_length(enc, bytes), c.bits);
        EXPECT_EQ(bytes, static_cast<int32_t>(c.bytes.size()));
        range_encoder_flush(enc);
        EXPECT_EQ(packet_of(enc), c.bytes);

        RangeCoderState dec;
        EXPECT_EQ(decode_all(c.bytes, c.symbols, dec), symbols_of(c.symbols));
        EXPECT_EQ(range_coded_length(dec, bytes), c.bits);
        range_decoder_check_tail(dec);
        EXPECT_EQ(dec.error, 0);
    }
}

struct RandomTable {
    Cdf cdf;
    std::vector<int32_t> codable;  // symbols with a non-empty slot
};

// Random valid table of 1..48 symbols; about a fifth of the slots are empty
// and others are only a few units wide.
RandomTable random_table(std::mt19937& rng) {
    const int32_t n = std::uniform_int_distribution<int32_t>(1, 48)(rng);
    std::vector<uint64_t> weight(static_cast<size_t>(n));
    uint64_t total = 0;
    for (uint64_t& w : weight) {
        const int32_t kind = std::uniform_int_distribution<int32_t>(0, 9)(rng);
        if (kind < 2)
            w = 0;
        else if (kind < 4)
            w = std::uniform_int_distribution<uint64_t>(1, 8)(rng);
        else
            w = std::uniform_int_distribution<uint64_t>(1, 65535)(rng);
        total += w;
    }
    if (total == 0) weight[0] = total = 1;
    RandomTable t;
    t.cdf.push_back(0);
    uint64_t cum = 0;
    for (int32_t k = 0; k < n; ++k) {
        cum += weight[static_cast<size_t>(k)];
        t.cdf.push_back(static_cast<uint16_t>(cum * 65535u / total));
    }
    for (int32_t k = 0; k < n; ++k) {
        if (t.cdf[static_cast<size_t>(k) + 1] > t.cdf[static_cast<size_t>(k)]) t.codable.push_back(k);
    }
    return t;
}

// Any start index must find the same symbol and leave the same state; the
// decoder's length query must follow the encoder's symbol by symbol; trailing
// bytes after the packet (a redundant copy) must not change the symbols.
TEST(RangeCoderRoundTrip, RandomTablesDecodeAlikeFromEveryStartIndex) {
    const uint32_t seed = 20261222;
    std::mt19937 rng(seed);
    for (int32_t trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        std::vector<RandomTable> tables;
        const int32_t n_tables = std::uniform_int_distribution<int32_t>(1, 4)(rng);
        for (int32_t t = 0; t < n_tables; ++t) {
            tables.push_back(random_table(rng));
            ASSERT_TRUE(
                test::is_valid_cdf(tables.back().cdf.data(), static_cast<int32_t>(tables.back().cdf.size()), 0));
        }

        // Encode, remembering the length after every symbol.
        const int32_t n_symbols = trial < 8 ? trial : std::uniform_int_distribution<int32_t>(0, 250)(rng);
        std::vector<std::pair<int32_t, int32_t>> seq;  // (table, symbol)
        std::vector<int32_t> enc_bits;
        RangeCoderState enc;
        range_encoder_reset(enc);
        for (int32_t i = 0; i < n_symbols; ++i) {
            const auto t = std::uniform_int_distribution<int32_t>(0, n_tables - 1)(rng);
            const RandomTable& tab = tables[static_cast<size_t>(t)];
            const auto pick = std::uniform_int_distribution<size_t>(0, tab.codable.size() - 1)(rng);
            const int32_t s = tab.codable[pick];
            seq.emplace_back(t, s);
            range_encode_symbol(enc, s, tab.cdf.data());
            int32_t bytes = 0;
            enc_bits.push_back(range_coded_length(enc, bytes));
        }
        int32_t packet_bytes = 0;
        range_coded_length(enc, packet_bytes);
        range_encoder_flush(enc);
        ASSERT_EQ(enc.error, 0);
        ASSERT_EQ(enc.position, packet_bytes);

        std::vector<uint8_t> payload = packet_of(enc);
        for (const int32_t extra : {0, 1, 7}) {
            SCOPED_TRACE("extra bytes " + std::to_string(extra));
            for (int32_t e = 0; e < extra; ++e)
                payload.push_back(static_cast<uint8_t>(std::uniform_int_distribution<int32_t>(0, 255)(rng)));
            RangeCoderState dec;
            range_decoder_start(dec, payload.data(), static_cast<int32_t>(payload.size()));
            for (size_t i = 0; i < seq.size(); ++i) {
                const RandomTable& tab = tables[static_cast<size_t>(seq[i].first)];
                const uint32_t low = dec.low;
                const uint32_t range = dec.range;
                const int32_t position = dec.position;
                RangeCoderState first{};
                const auto n_start = static_cast<int32_t>(tab.cdf.size()) - 1;
                for (int32_t start = 0; start < n_start; ++start) {
                    dec.low = low;
                    dec.range = range;
                    dec.position = position;
                    int32_t s = -1;
                    range_decode_symbol(dec, s, tab.cdf.data(), start);
                    ASSERT_EQ(dec.error, 0) << "symbol " << i << " start " << start;
                    ASSERT_EQ(s, seq[i].second) << "symbol " << i << " start " << start;
                    if (start == 0) {
                        first = dec;
                    } else {
                        ASSERT_EQ(dec.low, first.low);
                        ASSERT_EQ(dec.range, first.range);
                        ASSERT_EQ(dec.position, first.position);
                    }
                }
                int32_t bytes = 0;
                ASSERT_EQ(range_coded_length(dec, bytes), enc_bits[i]) << "symbol " << i;
            }
            int32_t dec_bytes = 0;
            range_coded_length(dec, dec_bytes);
            EXPECT_EQ(dec_bytes, packet_bytes);
            range_decoder_check_tail(dec);
            EXPECT_EQ(dec.error, 0);
        }
    }
}

// The decoder, fed the code value 0x80 00 00 ..., yields symbols whose
// intervals all straddle that value, so the encoder has written 7F FF FF ...
// FF; a symbol or a flush that moves the lower end past it must turn the run
// into 80 00 00 ... 00.
TEST(RangeCoderCarry, CarryTurnsRunOfFFBytesIntoZeros) {
    Cdf fine;
    for (uint32_t k = 0; k <= 97; ++k) fine.push_back(static_cast<uint16_t>(k * 65535u / 97u));
    std::vector<uint8_t> point(100, 0);
    point[0] = 0x80;
    std::vector<Coded> symbols;
    RangeCoderState dec;
    range_decoder_start(dec, point.data(), static_cast<int32_t>(point.size()));
    while (dec.position < 48) {
        int32_t s = 0;
        range_decode_symbol(dec, s, fine.data(), 48);
        ASSERT_EQ(dec.error, 0);
        symbols.push_back({s, &fine});
    }

    auto expect_run = [](const RangeCoderState& rc, int32_t n, uint8_t head, uint8_t body) {
        ASSERT_EQ(rc.data[0], head);
        for (int32_t i = 1; i < n; ++i) ASSERT_EQ(rc.data[static_cast<size_t>(i)], body) << "byte " << i;
    };
    auto expect_decodes = [](const RangeCoderState& rc, const std::vector<Coded>& coded) {
        RangeCoderState d;
        const std::vector<uint8_t> p = packet_of(rc);
        ASSERT_EQ(decode_all(p, coded, d), symbols_of(coded));
        range_decoder_check_tail(d);
        ASSERT_EQ(d.error, 0);
    };

    RangeCoderState enc;
    range_encoder_reset(enc);
    int32_t symbol_carries = 0;
    int32_t flush_carries = 0;
    std::vector<Coded> prefix;
    for (const Coded& c : symbols) {
        range_encode_symbol(enc, c.symbol, c.cdf->data());
        prefix.push_back(c);
        const int32_t n = enc.position;
        if (n < 16) continue;
        SCOPED_TRACE("after " + std::to_string(prefix.size()) + " symbols, " + std::to_string(n) + " bytes");
        expect_run(enc, n, 0x7F, 0xFF);

        // The lowest slot start whose offset reaches the code value 2^32
        // above `low` (in the current scale) makes the sum wrap.
        const uint64_t distance = (uint64_t{1} << 32) - enc.low;
        const uint64_t c1 = distance / enc.range + 1;
        if (c1 < 65535) {
            const Cdf top = {0, static_cast<uint16_t>(c1), 65535};
            RangeCoderState e = enc;
            range_encode_symbol(e, 1, top.data());
            expect_run(e, n, 0x80, 0x00);
            range_encoder_flush(e);
            std::vector<Coded> coded = prefix;
            coded.push_back({1, &top});
            expect_decodes(e, coded);
            ++symbol_carries;
        }

        RangeCoderState f = enc;
        range_encoder_flush(f);
        if (f.data[0] == 0x80) {
            expect_run(f, n, 0x80, 0x00);
            ++flush_carries;
        } else {
            expect_run(f, n, 0x7F, 0xFF);
        }
        expect_decodes(f, prefix);
    }
    EXPECT_GT(symbol_carries, 10);
    EXPECT_GT(flush_carries, 0);
}

bool same_state(const RangeCoderState& a, const RangeCoderState& b) {
    return a.limit == b.limit && a.position == b.position && a.low == b.low && a.range == b.range &&
           a.error == b.error && a.data == b.data;
}

// Symbol 0 of {0, 1, 65535} keeps range at 65535 and writes exactly two zero
// bytes, so 512 of them fill the buffer.
TEST(RangeCoderLimits, EncoderFillsExactly1024BytesThenStopsForGood) {
    const Cdf tiny = {0, 1, 65535};
    RangeCoderState rc;
    range_encoder_reset(rc);
    for (int32_t i = 0; i < 512; ++i) range_encode_symbol(rc, 0, tiny.data());
    ASSERT_EQ(rc.error, 0);
    ASSERT_EQ(rc.position, RANGE_BUFFER_BYTES);

    // A flush that does not fit writes nothing beyond the buffer.
    RangeCoderState full = rc;
    range_encoder_flush(full);
    EXPECT_EQ(full.error, 0);
    EXPECT_EQ(full.position, RANGE_BUFFER_BYTES);

    const RangeCoderState before = rc;
    range_encode_symbol(rc, 0, tiny.data());
    EXPECT_EQ(rc.error, RANGE_ERR_OUTPUT_FULL);
    EXPECT_EQ(rc.position, before.position);
    EXPECT_EQ(rc.low, before.low);
    EXPECT_EQ(rc.range, before.range);

    // Sticky: nothing changes the state any more, not even a symbol that
    // would need no byte, nor the flush.
    const RangeCoderState failed = rc;
    range_encode_symbol(rc, 2, kRate.data());
    range_encode_symbol(rc, 0, tiny.data());
    range_encoder_flush(rc);
    EXPECT_TRUE(same_state(rc, failed));

    range_encoder_reset(rc);
    EXPECT_EQ(rc.error, 0);
    EXPECT_EQ(rc.position, 0);
}

TEST(RangeCoderLimits, PacketOf1024BytesDecodesAndOf1025IsRejected) {
    std::mt19937 rng(5);
    // Symbol 0 of {0, 256, 65535} writes one byte and keeps range, so the
    // packet can be padded to an exact length.
    const Cdf one_byte = {0, 256, 65535};
    std::vector<Coded> coded;
    RangeCoderState enc;
    range_encoder_reset(enc);
    int32_t bytes = 0;
    while (range_coded_length(enc, bytes), bytes < 1000) {
        coded.push_back({std::uniform_int_distribution<int32_t>(0, 44)(rng), &kDeltaGain});
        range_encode_symbol(enc, coded.back().symbol, kDeltaGain.data());
    }
    while (range_coded_length(enc, bytes), bytes < RANGE_BUFFER_BYTES) {
        coded.push_back({0, &one_byte});
        range_encode_symbol(enc, 0, one_byte.data());
    }
    ASSERT_EQ(bytes, RANGE_BUFFER_BYTES);
    range_encoder_flush(enc);
    ASSERT_EQ(enc.error, 0);
    std::vector<uint8_t> packet = packet_of(enc);
    ASSERT_EQ(packet.size(), 1024u);

    RangeCoderState dec;
    EXPECT_EQ(decode_all(packet, coded, dec), symbols_of(coded));
    range_coded_length(dec, bytes);
    EXPECT_EQ(bytes, RANGE_BUFFER_BYTES);
    range_decoder_check_tail(dec);
    EXPECT_EQ(dec.error, 0);

    // Cut short, the decoder reads zeros past the end but counts no byte
    // beyond it, and the tail check sees the stream running over.
    const std::vector<uint8_t> cut(packet.begin(), packet.begin() + 10);
    decode_all(cut, coded, dec);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.position, 10);
    range_decoder_check_tail(dec);
    EXPECT_EQ(dec.error, RANGE_ERR_TAIL_CHECK);

    packet.push_back(0xFF);
    const std::vector<int32_t> symbols = decode_all(packet, coded, dec);
    EXPECT_EQ(dec.error, RANGE_ERR_INPUT_TOO_LONG);
    EXPECT_TRUE(std::all_of(symbols.begin(), symbols.end(), [](int32_t s) { return s == 0; }));
}

// Decoder failures from the smallest payloads that show them. RANGE_ERR_RENORM
// and RANGE_ERR_ZERO_RANGE have no fixture: the search always leaves
// range * lo <= low < range * hi as exact 32-bit products, so the remaining
// low is below the new width and the width is non-zero, whatever the table.
TEST(RangeCoderErrors, DecoderFixturesRaiseTheirCodes) {
    const Cdf not_from_zero = {1000, 2000, 65535};
    struct Case {
        std::string name;
        std::vector<uint8_t> payload;
        const Cdf* cdf;  // one symbol decoded with it, or none
        int32_t start;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {"code value at the top passes 65535 (start 0)", {0xFF, 0xFF, 0xFF, 0xFF}, &kRate, 0, RANGE_ERR_OUT_OF_CDF},
        {"code value at the top passes 65535 (last start)", {0xFF, 0xFF, 0xFF, 0xFF}, &kRate, 3, RANGE_ERR_OUT_OF_CDF},
        {"code value just below the top is the last symbol", {0xFF, 0xFE, 0x00, 0x00}, &kRate, 0, 0},
        {"table not starting at 0, start at its first entry", {}, &not_from_zero, 0, RANGE_ERR_OUT_OF_CDF},
        {"table not starting at 0, walk down runs out", {}, &not_from_zero, 1, RANGE_ERR_OUT_OF_CDF},
        {"empty payload: the stream ends beyond it", {}, nullptr, 0, RANGE_ERR_TAIL_CHECK},
        {"fill bit cleared in the last byte", {0x7E}, nullptr, 0, RANGE_ERR_TAIL_CHECK},
        {"top fill bit cleared", {0x5F}, nullptr, 0, RANGE_ERR_TAIL_CHECK},
        {"fill bits all ones", {0x7F}, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeCoderState rc;
        range_decoder_start(rc, c.payload.data(), static_cast<int32_t>(c.payload.size()));
        ASSERT_EQ(rc.error, 0);
        if (c.cdf != nullptr) {
            int32_t s = -1;
            range_decode_symbol(rc, s, c.cdf->data(), c.start);
            if (c.error != 0) {
                EXPECT_EQ(s, 0);
            }
        } else {
            range_decoder_check_tail(rc);
        }
        EXPECT_EQ(rc.error, c.error);
    }
}

TEST(RangeCoderErrors, DecoderErrorIsStickyUntilNextStart) {
    // Symbols 3 and 1 of a good packet; a table that does not start at 0
    // fails on it before them.
    const Cdf bad = {65534, 65535, 65535};
    const std::vector<uint8_t> good = encode_packet({{3, &kRate}, {1, &kVad}});
    RangeCoderState rc;
    range_decoder_start(rc, good.data(), static_cast<int32_t>(good.size()));
    int32_t s = -1;
    range_decode_symbol(rc, s, bad.data(), 0);
    ASSERT_EQ(rc.error, RANGE_ERR_OUT_OF_CDF);

    // Every later symbol reads 0 without touching the state.
    const RangeCoderState failed = rc;
    for (int32_t start = 0; start < 4; ++start) {
        s = -1;
        range_decode_symbol(rc, s, kRate.data(), start);
        EXPECT_EQ(s, 0);
    }
    range_decode_symbol(rc, s, kVad.data(), 1);
    EXPECT_EQ(s, 0);
    EXPECT_TRUE(same_state(rc, failed));

    // The tail check keeps the first code, even where it would fail itself.
    RangeCoderState empty;
    range_decoder_start(empty, nullptr, 0);
    range_decode_symbol(empty, s, bad.data(), 0);
    ASSERT_EQ(empty.error, RANGE_ERR_OUT_OF_CDF);
    range_decoder_check_tail(empty);
    EXPECT_EQ(empty.error, RANGE_ERR_OUT_OF_CDF);

    // Too long a payload only sets the error: the state keeps its other fields.
    range_decoder_start(rc, good.data(), static_cast<int32_t>(good.size()));
    ASSERT_EQ(rc.error, 0);
    RangeCoderState loaded = rc;
    const std::vector<uint8_t> huge(RANGE_BUFFER_BYTES + 1, 0x55);
    range_decoder_start(rc, huge.data(), static_cast<int32_t>(huge.size()));
    EXPECT_EQ(rc.error, RANGE_ERR_INPUT_TOO_LONG);
    loaded.error = RANGE_ERR_INPUT_TOO_LONG;
    EXPECT_TRUE(same_state(rc, loaded));

    // A good start clears the error.
    range_decoder_start(rc, good.data(), static_cast<int32_t>(good.size()));
    range_decode_symbol(rc, s, kRate.data(), 0);
    EXPECT_EQ(s, 3);
    range_decode_symbol(rc, s, kVad.data(), 0);
    EXPECT_EQ(s, 1);
    range_decoder_check_tail(rc);
    EXPECT_EQ(rc.error, 0);
}

}  // namespace
}  // namespace brindle
