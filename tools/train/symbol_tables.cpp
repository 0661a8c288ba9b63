/*
 * Turns recorded symbol counts into cumulative tables for pitch lags and pulse splits, prices
 * counts under such tables, and prints the tables as C++ headers. Training starts from a copy of
 * the model tables and redistributes only the free slots, so the fixed slots and the layout
 * survive. The split rows sit at pulse_split_offset in the trainer, the cost functions and the
 * header writer alike, and the recording encoder finds its replacement rows by the same offsets.
 */
#include "tools/train/symbol_tables.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "codec/tables/frame_tables.h"
#include "codec/tables/pitch_lag_tables.h"
#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"
#include "tools/train/pitch_lag_model_tables.h"
#include "tools/train/pulse_split_model_tables.h"

namespace brindle::train {

namespace {

constexpr size_t ix(int32_t i) { return static_cast<size_t>(i); }
constexpr int64_t CDF_TOTAL = 65535;
constexpr std::array<int32_t, 2> SPLIT_MAX_PARENT = {PULSE_MAX_GROUP8, PULSE_MAX_BLOCK};
constexpr std::array<int32_t, 2> SPLIT_CHILD_LIMIT = {PULSE_MAX_GROUP4, PULSE_MAX_GROUP8};
constexpr const char* SPLIT_NAMES[2] = {"group8", "block"};

// A CDF has one boundary more than it has symbols: at 8 kHz, 129 symbols and 130 entries.
int32_t lag_symbols(int32_t rate_index) { return 16 * internal_rate_khz[ix(rate_index)] + 1; }
// The row of parent count p has p + 1 children and so p + 2 boundaries; the last row's offset plus
// its length is the table size.
int32_t split_entries(int32_t level) {
    const int32_t p = SPLIT_MAX_PARENT[ix(level)];
    return pulse_split_offset[ix(p)] + p + 2;
}

// Slots adding up to budget in proportion to the weights (largest
// remainder; ties to the lower symbol), every slot at least 1.
std::vector<int64_t> proportional_slots(const std::vector<int64_t>& weights, int64_t budget) {
    // Needs a budget of at least one slot per symbol and a positive weight sum, which is used as a
    // divisor. For weights 3, 1, 1 and budget 10, spare is 7, the first loop gives 5, 2, 2 with
    // remainders 1, 2, 2, and the slot left over goes to the second symbol: 5, 3, 2.
    const size_t n = weights.size();
    std::vector<int64_t> slot(n, 1);
    std::vector<int64_t> rem(n, 0);
    int64_t total = 0;
    for (int64_t w : weights) total += w;
    const int64_t spare = budget - static_cast<int64_t>(n);  // above the minimum of 1 each
    int64_t used = static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) {
        const int64_t share = weights[i] * spare;  // weights stay far below 2^47
        slot[i] += share / total;
        rem[i] = share % total;
        used += share / total;
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rem[a] > rem[b]; });
    // Rounding down loses less than one slot per symbol, so no symbol receives a second extra slot
    // here.
    for (size_t j = 0; used < budget; ++j, ++used) slot[order[j % n]] += 1;
    return slot;
}

SymbolTables tables_of(const std::array<const uint16_t*, 4>& lag, const uint16_t* group8, const uint16_t* block) {
    SymbolTables t;
    for (int32_t r = 0; r < 4; ++r) t.lag[ix(r)].assign(lag[ix(r)], lag[ix(r)] + lag_symbols(r) + 1);
    t.split[0].assign(group8, group8 + split_entries(0));
    t.split[1].assign(block, block + split_entries(1));
    return t;
}

double bits_of(const uint16_t* cdf, int32_t s, int64_t count) {
    // Tested before the slot, so an empty slot costs nothing as long as its symbol was not
    // counted.
    if (count == 0) return 0.0;
    const int32_t slot = cdf[s + 1] - cdf[s];
    if (slot <= 0) return 1e30;  // a coded symbol without a slot
    return static_cast<double>(count) * -std::log2(static_cast<double>(slot) / static_cast<double>(CDF_TOTAL));
}

}  // namespace

// The lag vectors need their full length before recording starts, because the encoder hook
// increments them by symbol without growing them.
SymbolCounts::SymbolCounts() {
    for (int32_t r = 0; r < 4; ++r) lag[ix(r)].assign(ix(lag_symbols(r)), 0);
}

void SymbolCounts::add(const SymbolCounts& other, int64_t weight) {
    for (size_t r = 0; r < 4; ++r) {
        for (size_t s = 0; s < lag[r].size(); ++s) lag[r][s] += weight * other.lag[r][s];
    }
    for (size_t l = 0; l < 2; ++l) {
        for (size_t i = 0; i < split[l].size(); ++i) split[l][i] += weight * other.split[l][i];
    }
}

// Reads the arrays in the two model namespaces, not the ones of the same names directly in
// brindle, which are what the header writers below emit.
SymbolTables model_symbol_tables() {
    return tables_of(pitch_lag_model::pitch_lag_cdfs, pulse_split_model::pulse_split_group8_cdf.data(),
                     pulse_split_model::pulse_split_block_cdf.data());
}

SymbolTables train_symbol_tables(const SymbolCounts& counts) {
    const SymbolTables model = model_symbol_tables();
    SymbolTables t = model;
    // Pitch lags: the first five and last two slots are fixed; the others
    // follow the lag counts smoothed by a triangle of half-width F / 2
    // (0.5 ms), mixed with 2 % of a flat distribution so that lags no
    // training speaker used stay cheap enough.
    for (int32_t r = 0; r < 4; ++r) {
        const int32_t m = lag_symbols(r);
        const int32_t h = internal_rate_khz[ix(r)] / 2;
        const std::vector<int64_t>& c = counts.lag[ix(r)];
        // At 8 kHz m is 129, so symbols 5 to 126 are free, 122 in all, while 0 to 4, 127 and 128
        // keep the model's slots.
        const int32_t first = 5, last = m - 3;  // free symbols first .. last
        std::vector<int64_t> smooth;
        for (int32_t u = first; u <= last; ++u) {
            int64_t s = 0;
            for (int32_t d = -h; d <= h; ++d) {
                // The window also takes in counts of fixed symbols next to the free range. At 8
                // kHz the factors climb from 1 to 5 and fall back to 1.
                if (u + d >= 0 && u + d < m) s += (h + 1 - std::abs(d)) * c[ix(u + d)];
            }
            smooth.push_back(s);
        }
        int64_t total = 0;
        for (int64_t s : smooth) total += s;
        const auto free_count = static_cast<int64_t>(smooth.size());
        std::vector<int64_t> weights;
        // Over all free symbols the first term sums to 49 * free_count * total and the flat one to
        // free_count * total, hence one part in 50. With no counts, the floor of 1 gives equal
        // weights and a non-zero sum.
        for (int64_t s : smooth) weights.push_back(49 * free_count * s + std::max<int64_t>(total, 1));
        std::vector<uint16_t>& cdf = t.lag[ix(r)];
        // This is the span the model gives the free range. The slots add up to it exactly, so the
        // loop below writes cdf[last + 1] back with its old value and the fixed tail still joins
        // on.
        const int64_t budget = cdf[ix(last + 1)] - cdf[ix(first)];
        const std::vector<int64_t> slots = proportional_slots(weights, budget);
        for (size_t j = 0; j < slots.size(); ++j) {
            cdf[ix(first) + j + 1] = static_cast<uint16_t>(cdf[ix(first) + j] + slots[j]);
        }
    }
    // Splits: rows p = 1, 2 and pmax are fixed; in the others every child
    // the next level can hold gets a slot from its count (2 n + 1, so none is
    // empty), the others none.
    for (int32_t l = 0; l < 2; ++l) {
        const int32_t pmax = SPLIT_MAX_PARENT[ix(l)];
        const int32_t limit = SPLIT_CHILD_LIMIT[ix(l)];
        for (int32_t p = 3; p < pmax; ++p) {
            // Both the child and the remainder p - ch must fit the next level, hence the lower
            // bound. With p = 10 and a limit of 8, only children 2 to 8 qualify.
            const int32_t lo = std::max(0, p - limit), hi = std::min(p, limit);
            std::vector<int64_t> weights;
            // The added 1 also keeps the weight sum positive, so a parent count that was not seen
            // gets a nearly even row.
            for (int32_t ch = lo; ch <= hi; ++ch) weights.push_back(2 * counts.split[ix(l)][ix(p * 19 + ch)] + 1);
            const std::vector<int64_t> slots = proportional_slots(weights, CDF_TOTAL);
            uint16_t* row = t.split[ix(l)].data() + pulse_split_offset[ix(p)];
            row[0] = 0;
            for (int32_t ch = 0; ch <= p; ++ch) {
                // A child outside lo .. hi repeats the previous boundary, which makes its slot
                // empty; the row still ends at CDF_TOTAL.
                const int64_t s = ch >= lo && ch <= hi ? slots[ix(ch - lo)] : 0;
                row[ch + 1] = static_cast<uint16_t>(row[ch] + s);
            }
        }
    }
    return t;
}

double lag_bits(const SymbolTables& t, const SymbolCounts& c, int32_t rate_index) {
    double bits = 0.0;
    const std::vector<int64_t>& n = c.lag[ix(rate_index)];
    for (size_t s = 0; s < n.size(); ++s) bits += bits_of(t.lag[ix(rate_index)].data(), static_cast<int32_t>(s), n[s]);
    return bits;
}

// Rows start at p = 1 because a parent count of 0 leaves nothing to divide. One counted child with
// an empty slot adds 1e30 and swamps the sum.
double split_bits(const SymbolTables& t, const SymbolCounts& c, int32_t level) {
    double bits = 0.0;
    for (int32_t p = 1; p <= SPLIT_MAX_PARENT[ix(level)]; ++p) {
        const uint16_t* row = t.split[ix(level)].data() + pulse_split_offset[ix(p)];
        for (int32_t ch = 0; ch <= p; ++ch) bits += bits_of(row, ch, c.split[ix(level)][ix(p * 19 + ch)]);
    }
    return bits;
}

std::string pitch_lag_header(const SymbolTables& t, const std::string& preamble) {
    std::ostringstream out;
    out << preamble << "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace brindle {\n";
    const char* names[4] = {"8khz", "12khz", "16khz", "24khz"};
    for (int32_t r = 0; r < 4; ++r) {
        const std::vector<uint16_t>& cdf = t.lag[ix(r)];
        out << "\ninline constexpr std::array<uint16_t, " << cdf.size() << "> pitch_lag_cdf_" << names[r] << " = {";
        for (size_t i = 0; i < cdf.size(); ++i) out << (i % 12 == 0 ? "\n   " : "") << ' ' << cdf[i] << ',';
        out << "\n};\n";
    }
    // The recording hook recognises a lag table by comparing its pointer with the entries of
    // pitch_lag_cdfs, so their order must stay that of the rate index.
    out << "\n// By internal-rate index (8, 12, 16, 24 kHz).\n"
           "inline constexpr std::array<const uint16_t*, 4> pitch_lag_cdfs = {\n"
           "    pitch_lag_cdf_8khz.data(), pitch_lag_cdf_12khz.data(), pitch_lag_cdf_16khz.data(), "
           "pitch_lag_cdf_24khz.data(),\n};\n\n}  // namespace brindle\n";
    return out.str();
}

std::string pulse_split_header(const SymbolTables& t, const std::string& preamble) {
    std::ostringstream out;
    out << preamble << "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace brindle {\n";
    const char* titles[2] = {
        "Group-of-eight level: first group of four of the group of eight (p = 1..12); children above 8 have "
        "empty slots.",
        "Block level: first group of eight of the block (p = 1..18); children above 12 have empty slots."};
    for (int32_t l = 0; l < 2; ++l) {
        const int32_t pmax = SPLIT_MAX_PARENT[ix(l)];
        out << "\n// " << titles[l] << "\ninline constexpr std::array<uint16_t, " << t.split[ix(l)].size()
            << "> pulse_split_" << SPLIT_NAMES[l] << "_cdf = {\n";
        // Values are printed row by row while the declared length is the size of the whole table,
        // so the two agree only if the rows lie back to back from offset 0.
        for (int32_t p = 1; p <= pmax; ++p) {
            out << "   ";
            const uint16_t* row = t.split[ix(l)].data() + pulse_split_offset[ix(p)];
            for (int32_t i = 0; i < p + 2; ++i) out << ' ' << row[i] << ',';
            // The condition mirrors the loop bounds in train_symbol_tables, which trains rows 3 to
            // pmax - 1; change both together.
            out << "  // p = " << p << (p <= 2 || p == pmax ? " (fixed row)" : "") << '\n';
        }
        out << "};\n";
    }
    out << "\n}  // namespace brindle\n";
    return out.str();
}

}  // namespace brindle::train
