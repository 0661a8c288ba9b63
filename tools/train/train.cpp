// train: trains the four NLSF codebooks of the codec from the speech corpus
// and writes <dir>/codec/tables/nlsf_codebooks.h.
//
// Usage, from the repository root (corpus from scripts/fetch-corpus
// --training, found at $BRINDLE_CORPUS or ~/.cache/brindle/corpus):
//     build/release/tools/train/train [options] .
// Options (the defaults made the committed tables; docs/trained-tables.md
// says how they were chosen):
//     --jobs N                 encoding threads (default: one per core); the
//                              result does not depend on it
//     --voice-weight W         weight of voice-active NLSF vectors (default 4)
//     --rate-weight-percent P  rate weight of the NLSF training's choices, in
//                              percent of the encoder's (default 100)
//     --survivors S            survivors of the tree search in the joint NLSF
//                              passes (default 0: the encoder's own)
//     --rounds R               training rounds (default 3)
//
// Method.
//  * Vectors: the corpus is encoded through encode_packet, and every NLSF
//    vector the encoder quantizes is recorded with the weights its search
//    uses, its rate and fluctuation weights, its survivor count and the
//    previous quantized vector (tools/train/nlsf_records.cpp). Order 10 comes
//    from the 8000 Hz files at 8000 bit/s, complexity 1 (the library's
//    setting); order 16 from the 16000 Hz files at 12500 bit/s, complexity 0
//    (internal 12 kHz, the library's setting, weight 2), 16000 Hz at
//    20000 bit/s (16 kHz, weight 1) and 24000 Hz at 30000 bit/s (24 kHz,
//    weight 1). Frames are split by signal type; voice-active frames
//    (activity of at least 0.1) count four times as much as silent ones.
//    A file takes part at the rates it exists at: the 8 kHz telephone
//    prompts at 8000 Hz only (order 10), their wideband form at 16000 Hz
//    only (order 16).
//  * Split: languages de, fr, he, ru, tn, the speakers c2-vk5qi, c2-morig,
//    c2-hts2a and the French and Russian prompt speakers are held out
//    (tools/common/corpus_split.h); training sees the rest, at most
//    MAX_FRAMES_PER_FILE frames per file.
//  * Training (tools/train/msvq_trainer.cpp), per codebook: stage by stage,
//    weighted k-means in the encoder's error measure (per-line weighted
//    means), started by binary splitting and finished with entropy-
//    constrained passes (error + mu x rate, the encoder's cost); each stage
//    on the residuals the previous ones leave. Then joint passes: the
//    encoder's own tree search (nlsf_vq_search with the frame's settings)
//    chooses every frame's path, and each stage's vectors become the
//    weighted means of what the other stages leave. Rates and CDFs come from
//    the index counts (2 count + 1, so every slot is non-empty; slots by
//    largest remainder, rates_q5 = round(32 log2(65535 / slot))). The fixed
//    entries of the format (stage-0 vector 0 of every codebook, stage-1
//    vector 0 and the first eight stage-0 rates of order 10 voiced) are held
//    fixed while the rest is trained around them; vectors are ordered so that
//    the most frequent take the fixed-rate slots and the cumulative
//    probability crosses one half next to each stage's start index (as near
//    as the counts allow).
//  * Closed loop: round 0 encodes with the model tables of tools/train/
//    (*_model_*.h); every later round encodes with the tables of the round
//    before and retrains from them. The encoder searches and codes with the
//    tables of the round throughout (NLSF and LTP codebooks, pitch-lag CDFs,
//    split tables), so the byte counts that steer its rate control are those
//    of the round too: the result does not depend on the tables compiled
//    into the codec, and a rerun reproduces the committed tables.
//  * Report: every round measures the held-out part, coded with that round's
//    codebooks: spectral distortion of the quantized envelope against the
//    unquantized one and the NLSF rate, per codebook and internal rate.
//
// Everything that shapes the tables is integer arithmetic; the spectral
// distortion report alone uses floating point.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/encoder/nlsf_quantizer.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/tables/frame_tables.h"
#include "tools/train/codebook_io.h"
#include "tools/train/msvq_trainer.h"
#include "tools/train/ltp_model_codebooks.h"
#include "tools/train/ltp_trainer.h"
#include "tools/train/nlsf_model_codebooks.h"
#include "tools/train/nlsf_records.h"
#include "tools/train/spectral_distortion.h"
#include "tools/train/symbol_tables.h"

namespace {

using namespace brindle;
using namespace brindle::train;

// Options of the run (see the usage above).
struct RunOptions {
    int32_t jobs = 0;
    int32_t voice_weight = 4;
    int32_t rate_weight_percent = 100;
    int32_t survivors = 0;
    int32_t rounds = 3;  // training rounds after the first encoding
};
constexpr int32_t MAX_FRAMES_PER_FILE = 15000;  // 300 s: keeps one long file from dominating
constexpr int32_t LTP_PASSES = 12;              // Lloyd passes over the LTP filters per round

const std::vector<EncodeSetting>& order10_settings() {
    static const std::vector<EncodeSetting> s = {{8000, 8000, 8000, 1, 1}};
    return s;
}
const std::vector<EncodeSetting>& order16_settings() {
    static const std::vector<EncodeSetting> s = {
        {16000, 12000, 12500, 0, 2}, {16000, 16000, 20000, 0, 1}, {24000, 24000, 30000, 0, 1}};
    return s;
}

struct BookSpec {
    BookLayout layout;
    FixedEntries fixed;
    const NlsfCodebook* model;
};

std::vector<BookSpec> book_specs() {
    return {
        {{"o10_voiced", "Order 10, voiced", 10, 0, {64, 16, 8, 8, 8, 16}, {23, 8, 5, 5, 5, 9},
          {563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964}},
         {{2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142},
          {397, 335, 651, 1168, 640, 765, 465, 331, 214, -194},
          {148, 167, 169, 170, 170, 173, 173, 175}},
         &nlsf_model::nlsf_o10_voiced_codebook},
        {{"o10_unvoiced", "Order 10, unvoiced", 10, 1, {32, 8, 8, 8, 8, 8}, {5, 3, 4, 4, 5, 5},
          {462, 3, 64, 74, 98, 50, 97, 68, 120, 53, 639}},
         {{1877, 4646, 7712, 10745, 13964, 17028, 20239, 23182, 26471, 29287}, {}, {}},
         &nlsf_model::nlsf_o10_unvoiced_codebook},
        {{"o16_voiced", "Order 16, voiced", 16, 0, {128, 16, 8, 8, 8, 8, 8, 8, 8, 16}, {42, 8, 4, 5, 5, 5, 5, 5, 5, 9},
          {266, 3, 40, 3, 3, 16, 78, 89, 107, 141, 188, 146, 272, 240, 235, 215, 632}},
         {{1170, 2278, 3658, 5374, 7666, 9113, 11298, 13304, 15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201},
          {},
          {}},
         &nlsf_model::nlsf_o16_voiced_codebook},
        {{"o16_unvoiced", "Order 16, unvoiced", 16, 1, {32, 8, 8, 8, 8, 8, 8, 8, 8, 8}, {5, 2, 2, 2, 2, 2, 2, 3, 3, 4},
          {148, 3, 60, 68, 117, 86, 121, 124, 152, 153, 207, 151, 225, 239, 126, 183, 792}},
         {{1309, 3060, 5071, 6996, 9028, 10938, 12934, 14891, 16933, 18854, 20792, 22764, 24753, 26659, 28626, 30501},
          {},
          {}},
         &nlsf_model::nlsf_o16_unvoiced_codebook},
    };
}

struct SdTally {
    int64_t frames = 0;
    double sd_sum = 0.0;
    int64_t above2 = 0;
    int64_t above4 = 0;
    double bits_sum = 0.0;
    void add(double sd, double bits) {
        frames += 1;
        sd_sum += sd;
        above2 += sd > 2.0 ? 1 : 0;
        above4 += sd > 4.0 ? 1 : 0;
        bits_sum += bits;
    }
    std::string line() const {
        char buf[160];
        const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
        std::snprintf(buf, sizeof buf, "%6lld frames  SD %.3f dB  >2 dB %5.2f %%  >4 dB %.3f %%  %5.2f bit",
                      static_cast<long long>(frames), sd_sum / n, 100.0 * static_cast<double>(above2) / n,
                      100.0 * static_cast<double>(above4) / n, bits_sum / n);
        return buf;
    }
};

// All frames, and the voice-active ones (the encoder's own flag: activity
// of at least 0.1).
struct SdStats {
    SdTally all, speech;
};

// The held-out frames quantized exactly as the encoder did (the books are
// those it encoded with, and each record holds the encoder's previous
// vector), per codebook and internal rate. mu_divisor > 1 searches with a
// smaller rate weight than the encoder's, to show where the books stand on
// the rate-distortion curve.
std::map<std::string, SdStats> evaluate(const std::vector<NlsfRecord>& held, const NlsfCodebook* const books[2][2],
                                        int32_t mu_divisor = 1) {
    std::map<std::string, SdStats> out;
    for (const NlsfRecord& r : held) {
        const NlsfCodebook& book = *books[r.order == 16 ? 1 : 0][r.signal_type == 0 ? 0 : 1];
        std::array<int32_t, 16> q = r.nlsf_q15;
        std::array<int32_t, 10> path{};
        nlsf_vq_search(path.data(), q.data(), book, r.prev_nlsf_q15.data(), r.w_q6.data(),
                       std::max(r.mu_q15 / mu_divisor, 1), r.fluc_red_q16, r.survivors, r.order, r.after_reset);
        const double sd = spectral_distortion_db(r.nlsf_q15.data(), q.data(), r.order);
        int32_t rate = 0;
        for (int32_t s = 0; s < book.stage_count; ++s) rate += book.stages[s].rates_q5[path[static_cast<size_t>(s)]];
        const std::string key = std::string(r.order == 16 ? "o16_" : "o10_") +
                                (r.signal_type == 0 ? "voiced  " : "unvoiced") + " @" + std::to_string(r.rate_khz) +
                                " kHz";
        SdStats& st = out[key];
        st.all.add(sd, rate / 32.0);
        if (r.activity_q8 >= DTX_ACTIVITY_THRESHOLD_Q8) st.speech.add(sd, rate / 32.0);
    }
    return out;
}

void report_sd(std::ostream& report, const std::map<std::string, SdStats>& stats) {
    for (const auto& [key, st] : stats) {
        report << "  " << key << "  all    " << st.all.line() << '\n';
        report << "  " << key << "  speech " << st.speech.line() << '\n';
    }
}

std::filesystem::path corpus_root() {
    if (const char* env = std::getenv("BRINDLE_CORPUS"); env != nullptr && *env != '\0') return env;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".cache" / "brindle" / "corpus";
}

bool parse_option(const char* text, int32_t lo, int32_t hi, int32_t& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    RunOptions opt;
    const char* out_dir = nullptr;
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--jobs" && has_value) {
            ok = parse_option(argv[++i], 0, 1024, opt.jobs);
        } else if (arg == "--voice-weight" && has_value) {
            ok = parse_option(argv[++i], 1, 64, opt.voice_weight);
        } else if (arg == "--rate-weight-percent" && has_value) {
            ok = parse_option(argv[++i], 1, 1000, opt.rate_weight_percent);
        } else if (arg == "--survivors" && has_value) {
            ok = parse_option(argv[++i], 0, NLSF_MAX_SURVIVORS, opt.survivors);
        } else if (arg == "--rounds" && has_value) {
            ok = parse_option(argv[++i], 1, 20, opt.rounds);
        } else if (out_dir == nullptr && arg.rfind("--", 0) != 0) {
            out_dir = argv[i];
        } else {
            ok = false;
        }
    }
    if (!ok || out_dir == nullptr) {
        std::fprintf(stderr,
                     "usage: %s [--jobs N] [--voice-weight W] [--rate-weight-percent P] [--survivors S] [--rounds R] "
                     "<output directory>\n",
                     argv[0]);
        return 2;
    }
    const int32_t rounds = opt.rounds;
    set_encode_threads(opt.jobs);
    set_voice_active_weight(opt.voice_weight);
    const std::filesystem::path corpus = corpus_root();
    const std::vector<CorpusFile> all = corpus_files(corpus);
    if (all.empty()) {
        std::fprintf(stderr, "train: no corpus manifest in %s (run scripts/fetch-corpus)\n", corpus.c_str());
        return 1;
    }
    if (std::none_of(all.begin(), all.end(), [&](const CorpusFile& f) { return f.root == corpus / "extra"; })) {
        std::fprintf(stderr, "train: no training corpus in %s/extra (run scripts/fetch-corpus --training)\n",
                     corpus.c_str());
        return 1;
    }
    std::vector<CorpusFile> training, held_out;
    for (const CorpusFile& f : all) (f.held_out ? held_out : training).push_back(f);

    std::vector<BookSpec> models = book_specs();
    std::vector<TrainedBook> trained;
    const TrainSettings settings;
    std::ostringstream rounds_log;
    LtpBooks ltp;
    for (size_t p = 0; p < 3; ++p) {
        ltp.rows[p].assign(ltp_model::ltp_codebooks[p], ltp_model::ltp_codebooks[p] + 5 * ltp_codebook_rows[p]);
    }
    SymbolTables symbols = model_symbol_tables();

    // Every setting of the corpus passes: order 10 first, then order 16.
    std::vector<EncodeSetting> all_settings = order10_settings();
    for (const EncodeSetting& s : order16_settings()) all_settings.push_back(s);

    for (int32_t round = 0; round <= rounds; ++round) {
        const NlsfCodebook* books[2][2] = {};
        for (size_t b = 0; b < models.size(); ++b) {
            const size_t o = models[b].layout.order == 16 ? 1 : 0;
            const auto t = static_cast<size_t>(models[b].layout.signal_type);
            books[o][t] = round == 0 ? models[b].model : &trained[b].view();
        }
        const std::array<const int16_t*, 3> ltp_books = ltp.pointers();
        PassTables tables;
        tables.nlsf = books;
        tables.ltp = &ltp_books;
        tables.symbols = &symbols;
        std::vector<NlsfRecord> train_records, held_records;
        std::vector<LtpRecord> train_ltp, held_ltp;
        SymbolCounts train_counts, held_counts;
        double held_bytes[2] = {0, 0};
        int64_t held_frames[2] = {0, 0};
        for (const EncodeSetting& s : all_settings) {
            const int32_t o = s.internal_rate_cap_hz == 8000 ? 0 : 1;
            SymbolCounts train_c, held_c;
            encode_and_record(corpus, training, s, tables, MAX_FRAMES_PER_FILE, {&train_records, &train_ltp, &train_c});
            const EncodeTotals t = encode_and_record(corpus, held_out, s, tables, 0, {&held_records, &held_ltp, &held_c});
            train_counts.add(train_c, s.weight);
            held_counts.add(held_c, 1);
            if (s.weight == (o == 0 ? 1 : 2)) {  // the library's setting of this order
                held_bytes[o] += static_cast<double>(t.bytes);
                held_frames[o] += t.frames;
            }
        }
        std::ostringstream report;
        report << "round " << round << (round == 0 ? " (model tables)" : " (trained tables)") << ": "
               << train_records.size() << " training vectors, " << held_records.size() << " held-out vectors\n";
        for (int32_t o = 0; o < 2; ++o) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "  held-out bit rate at the library's %s setting: %.0f bit/s\n",
                          o == 0 ? "8000 Hz" : "16000 Hz",
                          held_frames[o] > 0 ? 400.0 * held_bytes[o] / static_cast<double>(held_frames[o]) : 0.0);
            report << buf;
        }
        report_sd(report, evaluate(held_records, books));
        if (round == rounds) {
            report << "  the same books searched with a quarter of the encoder's rate weight:\n";
            report_sd(report, evaluate(held_records, books, 4));
        }
        {
            const LtpStats st = ltp_statistics(ltp_books, held_ltp);
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "  LTP: %lld voiced frames  rate-distortion %.0f (Q14)  %.2f bit  classes %.1f/%.1f/%.1f %%\n",
                          static_cast<long long>(st.frames), st.mean_rd_q14, st.mean_bits, 100.0 * st.class_share[0],
                          100.0 * st.class_share[1], 100.0 * st.class_share[2]);
            report << buf;
        }
        for (int32_t r = 0; r < 4; ++r) {
            int64_t n = 0;
            for (int64_t c : held_counts.lag[static_cast<size_t>(r)]) n += c;
            char buf[160];
            std::snprintf(buf, sizeof buf, "  pitch lag @%d kHz: %lld voiced frames  %.3f bit (model tables %.3f)\n",
                          internal_rate_khz[static_cast<size_t>(r)], static_cast<long long>(n),
                          n > 0 ? lag_bits(symbols, held_counts, r) / static_cast<double>(n) : 0.0,
                          n > 0 ? lag_bits(model_symbol_tables(), held_counts, r) / static_cast<double>(n) : 0.0);
            report << buf;
        }
        for (int32_t l = 0; l < 2; ++l) {
            int64_t n = 0;
            for (int64_t c : held_counts.split[static_cast<size_t>(l)]) n += c;
            char buf[160];
            std::snprintf(buf, sizeof buf, "  %s splits: %lld  %.4f bit each (model tables %.4f)\n",
                          l == 0 ? "group-of-8" : "block", static_cast<long long>(n),
                          n > 0 ? split_bits(symbols, held_counts, l) / static_cast<double>(n) : 0.0,
                          n > 0 ? split_bits(model_symbol_tables(), held_counts, l) / static_cast<double>(n) : 0.0);
            report << buf;
        }
        std::fputs(report.str().c_str(), stdout);
        std::fflush(stdout);
        rounds_log << report.str();
        if (round == rounds) break;

        if (trained.empty()) {
            for (const BookSpec& model : models) {
                trained.emplace_back();
                trained.back().layout = model.layout;
            }
        }
        // The training's own search settings, where the options change them.
        for (NlsfRecord& r : train_records) {
            r.mu_q15 = static_cast<int32_t>(static_cast<int64_t>(r.mu_q15) * opt.rate_weight_percent / 100);
            if (opt.survivors > 0) r.survivors = opt.survivors;
        }
        for (size_t b = 0; b < models.size(); ++b) {
            std::vector<const NlsfRecord*> data;
            for (const NlsfRecord& r : train_records) {
                if (r.order == models[b].layout.order && r.signal_type == models[b].layout.signal_type) data.push_back(&r);
            }
            const TrainStats st = train_book(trained[b], models[b].fixed, data, settings);
            std::printf("  trained %s on %lld vectors: %.2f bit, weighted error %.0f\n", models[b].layout.name.c_str(),
                        static_cast<long long>(st.frames), st.mean_rate_bits, st.mean_weighted_error);
            std::fflush(stdout);
        }
        const LtpStats lst = train_ltp_books(ltp, train_ltp, LTP_PASSES);
        std::printf("  trained the LTP codebooks on %lld voiced frames: rate-distortion %.0f, %.2f bit\n",
                    static_cast<long long>(lst.frames), lst.mean_rd_q14, lst.mean_bits);
        symbols = train_symbol_tables(train_counts);
        std::fflush(stdout);
    }

    std::ostringstream pre;
    pre << "// Generated by tools/train (train.cpp); do not edit.\n"
           "// Regenerate from the repository root, with the speech corpus of scripts/fetch-corpus:\n"
           "//     build/release/tools/train/train .   (after scripts/fetch-corpus --training)\n"
           "//\n"
           "// The four multi-stage NLSF codebooks (order 10 and 16, voiced and unvoiced), trained\n"
           "// on the NLSF vectors the encoder quantizes, with its own weights and tree search:\n"
           "// stage-by-stage entropy-constrained weighted k-means, then joint refinement on the\n"
           "// search's paths; rates_q5 and CDFs from the index counts. The fixed rows of the format\n"
           "// (stage-0 vector 0 of every codebook; stage-1 vector 0 and the first eight stage-0\n"
           "// rates of order 10 voiced) are kept. Method and settings: tools/train/train.cpp.\n"
           "//\n"
           "// Corpus: scripts/fetch-corpus --training (manifest.tsv and extra/manifest.tsv), "
        << training.size() << " files for training, " << held_out.size()
        << " held out (languages de, fr, he, ru, tn;\n"
           "// speakers c2-vk5qi, c2-morig, c2-hts2a, the French and Russian prompt speakers); at most "
        << MAX_FRAMES_PER_FILE
        << " frames per training file.\n"
           "// Order 10: 8000 Hz, 8000 bit/s, complexity 1. Order 16: 16000 Hz at 12500 bit/s,\n"
           "// complexity 0 (12 kHz, weight 2), 16000 Hz at 20000 bit/s (16 kHz) and 24000 Hz at\n"
           "// 30000 bit/s (24 kHz); files only at the rates they exist at (the telephone prompts:\n"
           "// 8 kHz recordings at 8000 Hz, wideband ones at 16000 Hz). Options: voice-active frames\n"
           "// weight "
        << opt.voice_weight << ", rate weight " << opt.rate_weight_percent << " % of the encoder's, survivors "
        << (opt.survivors > 0 ? std::to_string(opt.survivors) : std::string("the encoder's"))
        << ".\n"
           "// The LTP codebooks,\n"
           "// pitch-lag CDFs and split tables (their own headers) come from the same passes.\n"
           "// Closed loop: "
        << rounds
        << " rounds after the first encoding with the model tables.\n"
           "//\n"
           "// Held-out figures of every round (spectral distortion of the quantized envelope, NLSF bits;\n"
           "// LTP rate-distortion and index bits; lag and split code lengths):\n";
    std::istringstream log(rounds_log.str());
    for (std::string line; std::getline(log, line);) pre << "//   " << line << '\n';

    const std::string common =
        "// Generated by tools/train (train.cpp); do not edit.\n"
        "// Regenerate from the repository root, with the speech corpus of scripts/fetch-corpus:\n"
        "//     build/release/tools/train/train .   (after scripts/fetch-corpus --training)\n"
        "// (one run writes every trained table; corpus, split, settings and rounds as in\n"
        "// codec/tables/nlsf_codebooks.h, whose header also holds the figures of every round).\n"
        "//\n";
    const std::string ltp_pre =
        common +
        "// The three LTP codebooks (10, 20, 40 rows of five Q14 taps for lags L-2 .. L+2),\n"
        "// trained on the filters and search weights W of the encoder's LTP analysis of voiced\n"
        "// frames: Lloyd passes in which the encoder's own search (d'Wd + mu x rate, the row\n"
        "// rates and index CDFs being fixed data of the format) picks every frame's class and\n"
        "// rows and every free row moves to the W-weighted centroid of its filters (integer\n"
        "// Gauss-Seidel), the most used rows taking the cheapest slots; taps kept within\n"
        "// -3626 .. 16330 and row gains below 1. Rows marked fixed are those of the format.\n";
    const std::string lag_pre =
        common +
        "// Pitch-lag CDFs, one per internal rate F (16 * F + 1 symbols: lag_index 0 .. 16 * F),\n"
        "// from the lag indices the encoder codes in voiced frames of the training part\n"
        "// (8 kHz: 8000 Hz input; 12 kHz: 16000 Hz at 12500 bit/s; 16 kHz: 16000 Hz at\n"
        "// 20000 bit/s; 24 kHz: 24000 Hz input). The first five and last two slots are fixed\n"
        "// data of the format; the others follow the counts smoothed by a triangle of\n"
        "// half-width F / 2 lags, mixed with 2 % of a flat distribution.\n";
    const std::string split_pre =
        common +
        "// Split tables of the pulse coder for the group-of-eight and block levels, laid out\n"
        "// like the pair and group-of-four tables (pulse_tables.h): the CDFs of parent totals\n"
        "// p = 1..pmax one after another, parent p at pulse_split_offset[p], p + 2 entries,\n"
        "// symbol = total of the first half. Rows p = 1, 2 and pmax are fixed data of the\n"
        "// format; the others come from the splits the encoder codes on the training part\n"
        "// (every setting, 12 kHz counted twice): slot of child c from 2 n(c) + 1, children\n"
        "// the next level cannot hold with empty slots.\n";

    const std::filesystem::path dir = std::filesystem::path(out_dir) / "codec" / "tables";
    std::filesystem::create_directories(dir);
    ok = true;
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream file(dir / name, std::ios::binary);
        file << text;
        ok = ok && static_cast<bool>(file);
    };
    write("nlsf_codebooks.h", codebooks_header(trained, pre.str()));
    write("ltp_codebooks.h", ltp_codebooks_header(ltp, ltp_pre));
    write("pitch_lag_tables.h", pitch_lag_header(symbols, lag_pre));
    write("pulse_split_tables.h", pulse_split_header(symbols, split_pre));
    return ok ? 0 : 1;
}
