#include "tools/train/nlsf_records.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/nlsf_interpolation.h"
#include "codec/encoder/encoder_api.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/estimate_predictors.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "codec/encoder/nlsf_weights.h"
#include "codec/encoder/packet_assembly.h"
#include "codec/entropy/range_coder.h"
#include "codec/tables/pitch_lag_tables.h"
#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"
#include "tools/common/corpus_split.h"

namespace {

// Where the wrapped quantizer writes while a file is being encoded; one per
// thread, since files are encoded in parallel.
struct Recorder {
    brindle::train::PassSinks sinks;
    brindle::train::PassTables tables;
    int32_t file = 0;
    int32_t weight = 1;
};
thread_local Recorder g_recorder;
int32_t g_voice_active_weight = 4;
int32_t g_encode_threads = 0;

}  // namespace

// The link step (--wrap) routes the encoder's calls of
// quantize_nlsfs(const PredictorInput&, const PredictorState&,
// EncoderFrameControl&, int32_t*) here; __real_ is the encoder's own function.
extern "C" void
__real__ZN7brindle14quantize_nlsfsERKNS_14PredictorInputERKNS_14PredictorStateERNS_19EncoderFrameControlEPi(
    const brindle::PredictorInput& in, const brindle::PredictorState& state, brindle::EncoderFrameControl& control,
    int32_t* nlsf_q15);

extern "C" void
__wrap__ZN7brindle14quantize_nlsfsERKNS_14PredictorInputERKNS_14PredictorStateERNS_19EncoderFrameControlEPi(
    const brindle::PredictorInput& in, const brindle::PredictorState& state, brindle::EncoderFrameControl& control,
    int32_t* nlsf_q15) {
    using namespace brindle;
    const int32_t order = in.config.prediction_order;
    const int32_t type = control.indices.signal_type;
    if (g_recorder.tables.nlsf != nullptr) {
        // The configuration is part of the trainer's own (non-const) encoder
        // state: point it at the codebooks under training, for the search
        // and for the bitstream.
        auto& mutable_config = const_cast<EncoderConfig&>(in.config);
        const NlsfCodebook* const* pair = g_recorder.tables.nlsf[order == 16 ? 1 : 0];
        if (pair[0] != nullptr) mutable_config.nlsf_codebooks[0] = pair[0];
        if (pair[1] != nullptr) mutable_config.nlsf_codebooks[1] = pair[1];
    }
    if (g_recorder.sinks.nlsf != nullptr) {
        train::NlsfRecord r;
        r.order = order;
        r.signal_type = type;
        r.after_reset = in.history.after_reset;
        r.survivors = in.config.nlsf_survivors;
        const NlsfRateWeights rw = nlsf_rate_weights(type, in.history.activity_q8, control.residual_sparseness_q8);
        r.mu_q15 = rw.mu_q15;
        r.fluc_red_q16 = rw.fluc_red_q16;
        r.activity_q8 = in.history.activity_q8;
        r.rate_khz = in.config.internal_rate_khz;
        r.file = g_recorder.file;
        // Voice-active frames count more (four times by default): the books
        // are for speech; silent frames, which the rate weight codes with few
        // bits anyway, would otherwise outnumber the unvoiced speech frames.
        r.weight =
            g_recorder.weight * (in.history.activity_q8 >= DTX_ACTIVITY_THRESHOLD_Q8 ? g_voice_active_weight : 1);
        for (int32_t i = 0; i < order; ++i) {
            r.nlsf_q15[static_cast<size_t>(i)] = nlsf_q15[i];
            r.prev_nlsf_q15[static_cast<size_t>(i)] = state.prev_nlsf_q15[static_cast<size_t>(i)];
        }
        // The weights of the search: those of the vector, blended with those
        // of the interpolated first half when interpolation is in use.
        nlsf_vq_weights(r.w_q6.data(), nlsf_q15, order);
        const int32_t interp = control.indices.nlsf_interp_q2;
        if (in.config.nlsf_interpolation == 1 && interp < 4) {
            std::array<int32_t, 16> first{}, w0{};
            interpolate_nlsf(first.data(), state.prev_nlsf_q15.data(), nlsf_q15, interp, order);
            nlsf_vq_weights(w0.data(), first.data(), order);
            const int32_t f = interp * interp * 2048;
            for (size_t i = 0; i < static_cast<size_t>(order); ++i) {
                r.w_q6[i] = (r.w_q6[i] >> 1) + mul_wb(w0[i], f);
            }
        }
        g_recorder.sinks.nlsf->push_back(r);
    }
    __real__ZN7brindle14quantize_nlsfsERKNS_14PredictorInputERKNS_14PredictorStateERNS_19EncoderFrameControlEPi(
        in, state, control, nlsf_q15);
}

// The encoder's calls of quantize_ltp_taps (estimate_predictors): recorded,
// and searched with the codebooks under training when they are set.
extern "C" void __real__ZN7brindle17quantize_ltp_tapsERSt5arrayIS0_IsLm5EELm4EERS0_IiLm4EERiRKS0_IS0_IiLm25EELm4EEii(
    brindle::LtpFrameTaps& taps_q14, brindle::SubframeValues& ltp_indices, int32_t& periodicity_index,
    const brindle::LtpFrameMatrices& w, int32_t mu_q8, int32_t search_fast);

extern "C" void __wrap__ZN7brindle17quantize_ltp_tapsERSt5arrayIS0_IsLm5EELm4EERS0_IiLm4EERiRKS0_IS0_IiLm25EELm4EEii(
    brindle::LtpFrameTaps& taps_q14, brindle::SubframeValues& ltp_indices, int32_t& periodicity_index,
    const brindle::LtpFrameMatrices& w, int32_t mu_q8, int32_t search_fast) {
    using namespace brindle;
    if (g_recorder.sinks.ltp != nullptr) {
        g_recorder.sinks.ltp->push_back({taps_q14, w, mu_q8, search_fast, g_recorder.weight});
    }
    if (g_recorder.tables.ltp == nullptr) {
        __real__ZN7brindle17quantize_ltp_tapsERSt5arrayIS0_IsLm5EELm4EERS0_IiLm4EERiRKS0_IS0_IiLm25EELm4EEii(
            taps_q14, ltp_indices, periodicity_index, w, mu_q8, search_fast);
        return;
    }
    const std::array<const int16_t*, 3>& books = *g_recorder.tables.ltp;
    const train::LtpChoice c = train::ltp_search_frame(books, taps_q14, w, mu_q8, search_fast);
    ltp_indices = c.indices;
    periodicity_index = c.periodicity;
    for (size_t k = 0; k < 4; ++k) {
        const int16_t* row = books[static_cast<size_t>(c.periodicity)] + 5 * c.indices[k];
        for (size_t i = 0; i < 5; ++i) taps_q14[k][i] = row[i];
    }
}

// Every symbol the range coder writes: the lag indices and the splits of the
// two trained levels are counted by the (compiled) table they belong to and,
// when tables under training are set, coded with those instead, so that the
// byte counts, and through the channel-buffer model every later decision,
// follow the tables of the round rather than the ones the codec was built
// with.
extern "C" void __real__ZN7brindle19range_encode_symbolERNS_15RangeCoderStateEiPKt(brindle::RangeCoderState& rc,
                                                                                   int32_t s, const uint16_t* cdf);

extern "C" void __wrap__ZN7brindle19range_encode_symbolERNS_15RangeCoderStateEiPKt(brindle::RangeCoderState& rc,
                                                                                   int32_t s, const uint16_t* cdf) {
    using namespace brindle;
    train::SymbolCounts* counts = g_recorder.sinks.symbols;
    const train::SymbolTables* replace = g_recorder.tables.symbols;
    const uint16_t* coded = cdf;
    for (size_t r = 0; r < 4; ++r) {
        if (cdf != pitch_lag_cdfs[r]) continue;
        if (counts != nullptr) counts->lag[r][static_cast<size_t>(s)] += 1;
        if (replace != nullptr) coded = replace->lag[r].data();
    }
    const uint16_t* bases[2] = {pulse_split_group8_cdf.data(), pulse_split_block_cdf.data()};
    const int32_t pmax[2] = {PULSE_MAX_GROUP8, PULSE_MAX_BLOCK};
    for (size_t l = 0; l < 2; ++l) {
        const std::ptrdiff_t at = cdf - bases[l];
        if (at < 0 || at > pulse_split_offset[static_cast<size_t>(pmax[l])]) continue;
        for (int32_t p = 1; p <= pmax[l]; ++p) {
            if (pulse_split_offset[static_cast<size_t>(p)] != at) continue;
            if (counts != nullptr) counts->split[l][static_cast<size_t>(p * 19 + s)] += 1;
            if (replace != nullptr) coded = replace->split[l].data() + at;
            break;
        }
    }
    __real__ZN7brindle19range_encode_symbolERNS_15RangeCoderStateEiPKt(rc, s, coded);
}

namespace brindle::train {

bool is_held_out(const std::string& name) { return tools::is_held_out(name); }

void set_voice_active_weight(int32_t weight) { g_voice_active_weight = weight; }
void set_encode_threads(int32_t threads) { g_encode_threads = threads; }

std::vector<CorpusFile> corpus_files(const std::filesystem::path& corpus) {
    std::vector<CorpusFile> files;
    for (const std::filesystem::path& root : {corpus, corpus / "extra"}) {
        std::ifstream manifest(root / "manifest.tsv");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string name;
            if (!(fields >> name)) continue;
            files.push_back({name, is_held_out(name), root});
        }
    }
    return files;
}

namespace {

std::vector<int16_t> load_s16(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

// One file at one setting, recorded into the sinks.
EncodeTotals encode_file(const std::filesystem::path& corpus, const CorpusFile& file, int32_t file_index,
                         const EncodeSetting& setting, const PassTables& tables, int32_t max_frames,
                         const PassSinks& sinks) {
    EncodeTotals totals;
    (void)corpus;
    const std::vector<int16_t> pcm =
        load_s16(file.root / std::to_string(setting.caller_rate_hz) / (file.name + ".s16"));
    if (pcm.empty()) return totals;
    const auto state = std::make_unique<EncoderState>();
    const int32_t chunk = setting.caller_rate_hz / 50;
    std::vector<uint8_t> packet(1024);
    EncoderControl control{};
    encoder_init(*state, control);
    control.caller_rate_hz = setting.caller_rate_hz;
    control.internal_rate_cap_hz = setting.internal_rate_cap_hz;
    control.packet_samples = chunk;
    control.target_bit_rate = setting.bit_rate;
    control.complexity = setting.complexity;
    control.expected_loss_percent = 0;
    control.redundancy_switch = 0;
    control.dtx_switch = 0;
    g_recorder = Recorder{sinks, tables, file_index, setting.weight};
    for (size_t pos = 0; pos + static_cast<size_t>(chunk) <= pcm.size(); pos += static_cast<size_t>(chunk)) {
        if (max_frames > 0 && totals.frames >= max_frames) break;
        int16_t n_bytes = static_cast<int16_t>(packet.size());
        const int32_t status =
            encode_packet(*state, control, pcm.data() + pos, static_cast<int16_t>(chunk), packet.data(), n_bytes);
        if (status != 0) {
            std::fprintf(stderr, "train: encode_packet failed (%d) on %s\n", status, file.name.c_str());
            break;
        }
        totals.bytes += n_bytes;
        ++totals.frames;
    }
    g_recorder = Recorder{};
    return totals;
}

}  // namespace

EncodeTotals encode_and_record(const std::filesystem::path& corpus, const std::vector<CorpusFile>& files,
                               const EncodeSetting& setting, const PassTables& tables, int32_t max_frames,
                               const PassSinks& sinks) {
    // Files are independent: each is encoded by a worker into its own sinks,
    // and the results are appended in file order, so the outcome is the same
    // as encoding them one after another.
    struct FileResult {
        std::vector<NlsfRecord> nlsf;
        std::vector<LtpRecord> ltp;
        SymbolCounts symbols;
        EncodeTotals totals;
    };
    std::vector<FileResult> results(files.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t f = next++; f < files.size(); f = next++) {
            FileResult& r = results[f];
            const PassSinks own{sinks.nlsf != nullptr ? &r.nlsf : nullptr, sinks.ltp != nullptr ? &r.ltp : nullptr,
                                sinks.symbols != nullptr ? &r.symbols : nullptr};
            r.totals = encode_file(corpus, files[f], static_cast<int32_t>(f), setting, tables, max_frames, own);
        }
    };
    const size_t threads =
        g_encode_threads > 0 ? static_cast<size_t>(g_encode_threads) : std::thread::hardware_concurrency();
    const size_t workers = std::clamp<size_t>(threads, 1, files.size() > 0 ? files.size() : 1);
    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    EncodeTotals totals;
    for (const FileResult& r : results) {
        if (sinks.nlsf != nullptr) sinks.nlsf->insert(sinks.nlsf->end(), r.nlsf.begin(), r.nlsf.end());
        if (sinks.ltp != nullptr) sinks.ltp->insert(sinks.ltp->end(), r.ltp.begin(), r.ltp.end());
        if (sinks.symbols != nullptr) sinks.symbols->add(r.symbols, 1);
        totals.bytes += r.totals.bytes;
        totals.frames += r.totals.frames;
    }
    return totals;
}

}  // namespace brindle::train
