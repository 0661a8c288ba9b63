// Training of the entropy tables whose symbols the encoder never chooses by
// rate: the four pitch-lag CDFs, from the lag indices of voiced frames, and
// the group-of-eight and block split tables of the pulse coder, from the
// splits the pulse coder writes. Counts come from the symbols the encoder
// codes (recorded at the range coder); the fixed entries of the format are
// kept and the rest of each table follows the (smoothed) counts. Integer
// arithmetic throughout; the code lengths of the report use floating point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::train {

// How often each symbol of these tables was coded.
struct SymbolCounts {
    std::array<std::vector<int64_t>, 4> lag;  // by internal-rate index, lag_index 0 .. 16 F
    // split[0]: group-of-eight level, split[1]: block level; entry p * 19 + c
    // counts parent total p split with first child c.
    std::array<std::array<int64_t, 19 * 19>, 2> split{};
    SymbolCounts();
    void add(const SymbolCounts& other, int64_t weight);
};

// Tables of the two families, in codec layout (the split tables hold the
// CDFs of p = 1 .. pmax at pulse_split_offset[p]).
struct SymbolTables {
    std::array<std::vector<uint16_t>, 4> lag;
    std::array<std::vector<uint16_t>, 2> split;  // group of eight, block
};

// The model tables of tools/train (the first round codes with them).
SymbolTables model_symbol_tables();

// Trains both families from counts (fixed entries taken from the model tables).
SymbolTables train_symbol_tables(const SymbolCounts& counts);

// Code length in bits of the counted symbols with the tables.
double lag_bits(const SymbolTables& t, const SymbolCounts& c, int32_t rate_index);
double split_bits(const SymbolTables& t, const SymbolCounts& c, int32_t level);

std::string pitch_lag_header(const SymbolTables& t, const std::string& preamble);
std::string pulse_split_header(const SymbolTables& t, const std::string& preamble);

}  // namespace brindle::train
