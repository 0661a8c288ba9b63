/*
 * Refines three LTP codebooks by alternating a search with an update, measures them on records,
 * and prints them as C++ source. A training pass searches all records, adds each subframe's
 * weighted equations to the sums of the row it chose, solves those sums for new taps, then
 * reorders the rows by use. The books are changed in place and carry the state from pass to pass,
 * while the sums start again from zero. Fixed rows keep both their values and their positions, and
 * the printed header marks them.
 */
#include "tools/train/ltp_trainer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <sstream>

#include "codec/dsp/fixed_point.h"
#include "codec/encoder/ltp_quantizer.h"
#include "codec/tables/frame_tables.h"
#include "codec/tables/ltp_search_tables.h"

namespace brindle::train {

namespace {

// A 32-bit W entry times a tap times a 32-bit weight can exceed 64 bits even before summing, so
// the sums and the solver work in 128 bits.
__extension__ typedef __int128 Int128;

constexpr size_t ix(int32_t i) { return static_cast<size_t>(i); }

// Every codebook tap stays within this range, so that the search's 16-bit
// differences to the analysis taps (limited to -16000 .. 28000) never wrap.
constexpr int32_t TAP_MIN = -3626;
// The extreme differences are 16330 + 16000 = 32330 and -3626 - 28000 = -31626, both within 16
// bits.
constexpr int32_t TAP_MAX = 16330;

// Rounds n / d to nearest for d > 0.
Int128 div_round(Int128 n, Int128 d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); }

// Weighted normal equations of one row: sum of W and of W b over its frames.
struct RowSums {
    std::array<Int128, 25> a{};
    std::array<Int128, 5> b{};
    // Sum of record weights over the subframes that chose the row, not a plain tally; it decides
    // whether the row moves and how it ranks in the reordering.
    int64_t count = 0;
};

// Solves A c = B (A symmetric positive definite) by Gauss-Seidel sweeps in
// integers, starting from c. Stops when a sweep changes nothing.
void solve_row(const RowSums& s, std::array<int32_t, 5>& c) {
    // The cap guarantees an end even if rounding keeps some tap changing from sweep to sweep.
    for (int32_t sweep = 0; sweep < 2000; ++sweep) {
        bool changed = false;
        for (int32_t i = 0; i < 5; ++i) {
            // A tap without weight on the diagonal keeps its starting value, which also avoids a
            // division by zero.
            if (s.a[ix(i * 5 + i)] <= 0) continue;
            Int128 num = s.b[ix(i)];
            for (int32_t j = 0; j < 5; ++j) {
                if (j != i) num -= s.a[ix(i * 5 + j)] * c[ix(j)];
            }
            const Int128 v = div_round(num, s.a[ix(i * 5 + i)]);
            // Clamping inside the sweep, rather than once at the end, lets the other taps settle
            // around the limited value. It also makes the narrowing to 32 bits lossless.
            const auto nv = static_cast<int32_t>(std::clamp<Int128>(v, TAP_MIN, TAP_MAX));
            if (nv != c[ix(i)]) {
                c[ix(i)] = nv;
                changed = true;
            }
        }
        if (!changed) break;
    }
}

// The slot width over 65535 is the symbol's probability, so a slot holding a quarter of the range
// costs about 2 bits. The table needs an entry at s + 1, and an empty slot would give an infinite
// length.
double code_length_bits(const uint16_t* cdf, int32_t s) {
    return -std::log2(static_cast<double>(cdf[s + 1] - cdf[s]) / 65535.0);
}

}  // namespace

bool ltp_row_is_fixed(int32_t periodicity, int32_t row) {
    switch (periodicity) {
        case 0: return row == 0 || row == 1 || row == 9;
        case 1: return row == 0 || row == 19;
        default: return row == 0 || row == 39;
    }
}

LtpChoice ltp_search_frame(const std::array<const int16_t*, 3>& books, const LtpFrameTaps& taps,
                           const LtpFrameMatrices& w, int32_t mu_q8, int32_t search_fast) {
    LtpChoice best{};
    int32_t best_rd = INT32_MAX;
    for (int32_t p = 0; p < 3; ++p) {
        const int32_t rows = ltp_codebook_rows[ix(p)];
        SubframeValues indices{};
        int32_t rd = 0;
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            const LtpRowChoice c = ltp_vq_search(taps[ix(k)], w[ix(k)], books[ix(p)], ltp_rates_q6[ix(p)], mu_q8, rows);
            indices[ix(k)] = c.index;
            rd = add_pos_sat32(rd, c.rd_q14);
        }
        // The cap keeps even a saturated total below the initial best_rd, so the first class is
        // accepted whatever its cost. On equal totals the strict comparison keeps the earlier
        // class.
        rd = min32(rd, INT32_MAX - 1);
        if (rd < best_rd) {
            best_rd = rd;
            best.indices = indices;
            best.periodicity = p;
            best.rd_q14 = rd;
        }
        // In fast mode a good enough class ends the search, so a later class is not tried even if
        // it would cost less.
        if (search_fast == 1 && rd < LTP_FAST_SEARCH_STOP_Q14) break;
    }
    return best;
}

LtpStats ltp_statistics(const std::array<const int16_t*, 3>& books, const std::vector<LtpRecord>& data) {
    LtpStats st;
    double weight = 0.0;
    for (const LtpRecord& r : data) {
        const LtpChoice c = ltp_search_frame(books, r.taps_q14, r.w, r.mu_q8, r.search_fast);
        const double wt = r.weight;
        weight += wt;
        // Frames are counted unweighted, whereas the means and class shares below use the record
        // weights.
        st.frames += 1;
        st.mean_rd_q14 += wt * c.rd_q14;
        double bits = code_length_bits(periodicity_cdf.data(), c.periodicity);
        for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
            bits += code_length_bits(ltp_index_cdfs[ix(c.periodicity)], c.indices[ix(k)]);
        }
        st.mean_bits += wt * bits;
        st.class_share[ix(c.periodicity)] += wt;
    }
    // Without records, or with a total weight of zero, the division is skipped and the figures
    // stay as accumulated.
    if (weight > 0.0) {
        st.mean_rd_q14 /= weight;
        st.mean_bits /= weight;
        for (double& s : st.class_share) s /= weight;
    }
    return st;
}

LtpStats train_ltp_books(LtpBooks& books, const std::vector<LtpRecord>& data, int32_t passes) {
    for (int32_t pass = 0; pass < passes; ++pass) {
        std::array<std::vector<RowSums>, 3> sums;
        for (int32_t p = 0; p < 3; ++p) sums[ix(p)].assign(ix(ltp_codebook_rows[ix(p)]), RowSums{});
        // The whole data set is searched before any row moves, so all choices in a pass refer to
        // the same books.
        const std::array<const int16_t*, 3> ptr = books.pointers();
        for (const LtpRecord& r : data) {
            const LtpChoice c = ltp_search_frame(ptr, r.taps_q14, r.w, r.mu_q8, r.search_fast);
            for (int32_t k = 0; k < SUBFRAMES_PER_FRAME; ++k) {
                RowSums& s = sums[ix(c.periodicity)][ix(c.indices[ix(k)])];
                const LtpMatrix& w = r.w[ix(k)];
                const LtpSubframeTaps& b = r.taps_q14[ix(k)];
                s.count += r.weight;
                for (int32_t i = 0; i < 5; ++i) {
                    for (int32_t j = 0; j < 5; ++j) {
                        // The search reads the upper triangle only.
                        const int32_t wij = w[ix(i <= j ? i * 5 + j : j * 5 + i)];
                        s.a[ix(i * 5 + j)] += static_cast<Int128>(wij) * r.weight;
                        // Together with the mirrored W entry this builds the complete symmetric
                        // system that solve_row expects, with the right-hand side W b.
                        s.b[ix(i)] += static_cast<Int128>(wij) * b[ix(j)] * r.weight;
                    }
                }
            }
        }
        for (int32_t p = 0; p < 3; ++p) {
            std::vector<int16_t>& rows = books.rows[ix(p)];
            const int32_t n = ltp_codebook_rows[ix(p)];
            // Centroids of the free rows.
            for (int32_t row = 0; row < n; ++row) {
                if (ltp_row_is_fixed(p, row) || sums[ix(p)][ix(row)].count == 0) continue;
                std::array<int32_t, 5> c{};
                // The current row is the starting point, so a tap that the solver skips retains
                // its present value.
                for (int32_t i = 0; i < 5; ++i) c[ix(i)] = rows[ix(row * 5 + i)];
                solve_row(sums[ix(p)][ix(row)], c);
                int32_t total = 0;
                for (int32_t v : c) total += v;
                if (total <= 0) continue;  // keep the row: a filter must predict
                if (total >= 16384) {      // keep every filter's gain below 1.0
                    for (int32_t& v : c) v = static_cast<int32_t>(static_cast<int64_t>(v) * 16383 / total);
                    // Negative taps truncate upwards: take what is left over
                    // off the centre tap.
                    int32_t scaled = 0;
                    for (int32_t v : c) scaled += v;
                    // For example, taps -1, 9000, 9000, -1, 0 total 17998 and scale to 0, 8192,
                    // 8192, 0, 0. Their sum is 16384, so the centre tap drops to 8191.
                    if (scaled > 16383) c[2] -= scaled - 16383;
                }
                bool repeats = false;
                for (int32_t o = 0; o < n && !repeats; ++o) {
                    if (o == row) continue;
                    // The comparison sees the new values of rows already updated in this pass and
                    // the old values of the rest. A row that would become a copy keeps its old
                    // taps, so books that start without duplicates stay that way.
                    repeats = std::equal(c.begin(), c.end(), rows.begin() + o * 5);
                }
                if (repeats) continue;
                for (int32_t i = 0; i < 5; ++i) rows[ix(row * 5 + i)] = static_cast<int16_t>(c[ix(i)]);
            }
            // The rows used most take the cheapest free slots (the rates
            // rise along the codebook).
            std::vector<int32_t> free_slots;
            for (int32_t row = 0; row < n; ++row) {
                if (!ltp_row_is_fixed(p, row)) free_slots.push_back(row);
            }
            std::vector<int32_t> order = free_slots;
            // The counts are still indexed by the positions used in the search, so sorting must
            // come before rows move. Ties keep their present order.
            std::stable_sort(order.begin(), order.end(),
                             [&](int32_t a, int32_t b) { return sums[ix(p)][ix(a)].count > sums[ix(p)][ix(b)].count; });
            // Source and destination slots overlap: when two rows swap places, copying within the
            // same vector would overwrite one before it was read.
            const std::vector<int16_t> old = rows;
            for (size_t j = 0; j < free_slots.size(); ++j) {
                std::copy(old.begin() + order[j] * 5, old.begin() + order[j] * 5 + 5, rows.begin() + free_slots[j] * 5);
            }
        }
    }
    // The books are searched afresh because the last pass made its choices before its rows moved.
    // With zero passes this simply measures the books as given.
    return ltp_statistics(books.pointers(), data);
}

std::string ltp_codebooks_header(const LtpBooks& books, const std::string& preamble) {
    std::ostringstream out;
    out << preamble
        << "#pragma once\n\n"
           "#include <array>\n"
           "#include <cstdint>\n\n"
           "namespace brindle {\n";
    for (int32_t p = 0; p < 3; ++p) {
        const std::vector<int16_t>& rows = books.rows[ix(p)];
        // The array length comes from the stored values, so it follows the book's actual size, and
        // the class number in the name must match the pointer table written at the end.
        out << "\ninline constexpr std::array<int16_t, " << rows.size() << "> ltp_codebook_p" << p << " = {\n";
        for (size_t r = 0; r * 5 < rows.size(); ++r) {
            out << "   ";
            for (size_t i = 0; i < 5; ++i) out << ' ' << rows[r * 5 + i] << ',';
            out << "  // row " << r << (ltp_row_is_fixed(p, static_cast<int32_t>(r)) ? " (fixed)" : "") << '\n';
        }
        out << "};\n";
    }
    out << "\n// Codebook of each class, row after row (five values per row).\n"
           "inline constexpr std::array<const int16_t*, 3> ltp_codebooks = {\n"
           "    ltp_codebook_p0.data(), ltp_codebook_p1.data(), ltp_codebook_p2.data(),\n"
           "};\n\n}  // namespace brindle\n";
    return out.str();
}

}  // namespace brindle::train
