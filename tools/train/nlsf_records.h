// What the encoder quantizes and codes, recorded while it encodes the corpus
// through encode_packet: the NLSF vectors, the LTP filters with their search
// weights, and the symbols of the pitch-lag and pulse split tables; and the
// corpus split the trainer uses.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/tables/nlsf_codebook.h"
#include "tools/train/ltp_trainer.h"
#include "tools/train/symbol_tables.h"

namespace brindle::train {

// One call of the encoder's quantize_nlsfs: the unquantized vector, the
// weights of the error measure exactly as the search uses them, and the
// search settings of the frame.
struct NlsfRecord {
    std::array<int32_t, 16> nlsf_q15{};
    std::array<int32_t, 16> w_q6{};
    std::array<int32_t, 16> prev_nlsf_q15{};  // the previous frame's quantized vector
    int32_t order = 0;
    int32_t signal_type = 0;
    int32_t after_reset = 0;
    int32_t survivors = 0;
    int32_t mu_q15 = 0;
    int32_t fluc_red_q16 = 0;
    int32_t activity_q8 = 0;
    int32_t rate_khz = 0;
    int32_t file = 0;    // index into the corpus file list
    int32_t weight = 1;  // training weight (frames at 12 kHz and voice-active frames count more)
};

struct CorpusFile {
    std::string name;  // e.g. "kl-de-alpha"
    bool held_out = false;
    std::filesystem::path root;  // holds <rate>/<name>.s16 (a file may exist at some rates only)
};

// How one pass over the corpus is encoded.
struct EncodeSetting {
    int32_t caller_rate_hz;
    int32_t internal_rate_cap_hz;
    int32_t bit_rate;
    int32_t complexity;
    int32_t weight;  // training weight of the frames it yields
};

// Weight of a voice-active frame's NLSF vector relative to a silent one's.
void set_voice_active_weight(int32_t weight);

struct EncodeTotals {
    int64_t bytes = 0;
    int64_t frames = 0;
};

// Files of the corpus manifests in their order (the base corpus, then the
// training corpus in corpus/extra), with the held-out split applied.
std::vector<CorpusFile> corpus_files(const std::filesystem::path& corpus);

// Worker threads for encoding passes (0: one per core).
void set_encode_threads(int32_t threads);

// True for files of the held-out part: whole languages (letters and
// syllables alike) and whole English speakers that training never sees.
bool is_held_out(const std::string& name);

// Where a pass writes what it records; null members record nothing.
struct PassSinks {
    std::vector<NlsfRecord>* nlsf = nullptr;
    std::vector<LtpRecord>* ltp = nullptr;
    SymbolCounts* symbols = nullptr;  // counts of the frames, unweighted
};

// Tables that replace the codec's compiled ones in the encoder's searches
// during a pass; null: the compiled ones. nlsf[order == 16][signal type].
struct PassTables {
    const NlsfCodebook* const (*nlsf)[2] = nullptr;
    const std::array<const int16_t*, 3>* ltp = nullptr;
    const SymbolTables* symbols = nullptr;  // pitch-lag CDFs and split tables
};

// Encodes files (all of them, or only training or only held-out ones) at one
// setting through encode_packet and records every frame's NLSF quantization,
// LTP quantization and coded lag and split symbols. At most max_frames
// frames are taken from each file (0: all).
EncodeTotals encode_and_record(const std::filesystem::path& corpus, const std::vector<CorpusFile>& files,
                               const EncodeSetting& setting, const PassTables& tables, int32_t max_frames,
                               const PassSinks& sinks);

}  // namespace brindle::train
