// Training of one multi-stage NLSF codebook on the encoder's vectors:
// entropy-constrained weighted k-means stage by stage, then joint refinement
// on the paths the encoder's own tree search chooses, with rates and CDFs
// from the index counts. Integer arithmetic throughout, so the result is the
// same on every machine.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/train/codebook_io.h"
#include "tools/train/nlsf_records.h"

namespace brindle::train {

// Entries of the format that training must keep.
struct FixedEntries {
    std::vector<int16_t> stage0_vector0;
    std::vector<int16_t> stage1_vector0;  // empty: all of stage 1 is trained
    std::vector<int16_t> stage0_rates;    // leading stage-0 rates (Q5) to keep
};

struct TrainSettings {
    int32_t split_iterations = 6;   // k-means passes after each binary split
    int32_t final_iterations = 16;  // entropy-constrained passes per stage
    int32_t joint_iterations = 8;   // joint passes over the tree-search paths
};

struct TrainStats {
    int64_t frames = 0;
    int64_t weighted_frames = 0;
    double mean_rate_bits = 0.0;       // by the trained rates, along the chosen paths
    double mean_weighted_error = 0.0;  // encoder units (Q20) per frame
};

// Trains book (layout set; vectors empty for training from scratch,
// otherwise the starting point) on the records. Returns the statistics of the
// last joint pass.
TrainStats train_book(TrainedBook& book, const FixedEntries& fixed, const std::vector<const NlsfRecord*>& data,
                      const TrainSettings& settings);

}  // namespace brindle::train
