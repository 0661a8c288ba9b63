// A multi-stage NLSF codebook held in growable storage while it is trained,
// viewed as the codec's NlsfCodebook, and written out as the table header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/tables/nlsf_codebook.h"

namespace brindle::train {

struct BookLayout {
    std::string name;   // "o10_voiced" ...: the table names are nlsf_<name>_...
    std::string title;  // "Order 10, voiced"
    int32_t order = 0;
    int32_t signal_type = 0;
    std::vector<int32_t> stage_sizes;
    std::vector<int32_t> start_indices;
    std::vector<int32_t> min_spacing_q15;
};

struct TrainedBook {
    BookLayout layout;
    std::vector<std::vector<int16_t>> vectors;  // per stage, vector after vector
    std::vector<std::vector<int16_t>> rates_q5;
    std::vector<std::vector<uint16_t>> cdfs;  // per stage, size + 1 entries

    // The codec's view of the storage; valid until the storage changes.
    const NlsfCodebook& view();

private:
    std::vector<NlsfStage> stages_;
    std::vector<uint16_t> cdf_;
    std::vector<const uint16_t*> stage_cdfs_;
    NlsfCodebook book_{};
};

// A copy of one of the codec's codebooks.
TrainedBook copy_book(const BookLayout& layout, const NlsfCodebook& book);

// The header with the four books, in the layout of codec/tables/nlsf_codebooks.h.
std::string codebooks_header(const std::vector<TrainedBook>& books, const std::string& preamble);

}  // namespace brindle::train
