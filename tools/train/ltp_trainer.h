// Training of the three LTP codebooks on the filters the encoder's LTP
// analysis produces. The row rates (and so the index CDFs) are fixed data of
// the format; training moves the free rows. Each pass lets the encoder's own
// search (quantize_ltp_taps: the periodicity class with the smallest total of
// d'Wd + mu x rate over the four subframes, with the frame's W, mu and fast
// flag) choose every frame's rows, then moves every free row to the
// W-weighted centroid of the filters it was chosen for, the minimiser of
// sum (b - c)'W(b - c). Integer arithmetic throughout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/encoder/ltp_analysis.h"

namespace brindle::train {

// One voiced frame's call of quantize_ltp_taps.
struct LtpRecord {
    LtpFrameTaps taps_q14{};
    LtpFrameMatrices w{};
    int32_t mu_q8 = 0;
    int32_t search_fast = 0;
    int32_t weight = 1;  // training weight of the frame
};

// The three codebooks, row after row (five taps per row).
struct LtpBooks {
    std::array<std::vector<int16_t>, 3> rows;
    std::array<const int16_t*, 3> pointers() const { return {rows[0].data(), rows[1].data(), rows[2].data()}; }
};

struct LtpChoice {
    SubframeValues indices{};
    int32_t periodicity = 0;
    int32_t rd_q14 = 0;
};

// The encoder's codebook search (quantize_ltp_taps) over the given books.
LtpChoice ltp_search_frame(const std::array<const int16_t*, 3>& books, const LtpFrameTaps& taps,
                           const LtpFrameMatrices& w, int32_t mu_q8, int32_t search_fast);

struct LtpStats {
    int64_t frames = 0;
    double mean_rd_q14 = 0.0;             // per frame, as the search measures it
    double mean_bits = 0.0;               // LTP index bits per frame by the index CDFs
    std::array<double, 3> class_share{};  // share of frames per periodicity class
};

// Search statistics of the records with the given books.
LtpStats ltp_statistics(const std::array<const int16_t*, 3>& books, const std::vector<LtpRecord>& data);

// Lloyd passes on the records from the current books (free rows only).
LtpStats train_ltp_books(LtpBooks& books, const std::vector<LtpRecord>& data, int32_t passes);

// True for the rows the format fixes.
bool ltp_row_is_fixed(int32_t periodicity, int32_t row);

// The header codec/tables/ltp_codebooks.h.
std::string ltp_codebooks_header(const LtpBooks& books, const std::string& preamble);

}  // namespace brindle::train
