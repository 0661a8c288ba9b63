#include "tools/train/nlsf_records.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/nlsf_interpolation.h"
#include "codec/encoder/encoder_api.h"
#include "codec/encoder/encoder_frame_control.h"
#include "codec/encoder/encoder_state.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "codec/encoder/nlsf_weights.h"

namespace {

// Where the wrapped quantizer writes while a file is being encoded.
struct Recorder {
    std::vector<brindle::train::NlsfRecord>* out = nullptr;
    const brindle::NlsfCodebook* const (*books)[2] = nullptr;
    int32_t file = 0;
    int32_t weight = 1;
};
Recorder g_recorder;

}  // namespace

// The link step (--wrap) routes the encoder's calls of
// quantize_nlsfs(const EncoderState&, EncoderFrameControl&, int32_t*) here;
// __real_ is the encoder's own function.
extern "C" void __real__ZN7brindle14quantize_nlsfsERKNS_12EncoderStateERNS_19EncoderFrameControlEPi(
    const brindle::EncoderState& state, brindle::EncoderFrameControl& control, int32_t* nlsf_q15);

extern "C" void __wrap__ZN7brindle14quantize_nlsfsERKNS_12EncoderStateERNS_19EncoderFrameControlEPi(
    const brindle::EncoderState& state, brindle::EncoderFrameControl& control, int32_t* nlsf_q15) {
    using namespace brindle;
    const int32_t order = state.prediction_order;
    const int32_t type = control.indices.signal_type;
    if (g_recorder.books != nullptr) {
        // The state is the trainer's own (non-const) object: point it at the
        // codebooks under training, for the search and for the bitstream.
        auto& mutable_state = const_cast<EncoderState&>(state);
        const NlsfCodebook* const* pair = g_recorder.books[order == 16 ? 1 : 0];
        if (pair[0] != nullptr) mutable_state.nlsf_codebooks[0] = pair[0];
        if (pair[1] != nullptr) mutable_state.nlsf_codebooks[1] = pair[1];
    }
    if (g_recorder.out != nullptr) {
        train::NlsfRecord r;
        r.order = order;
        r.signal_type = type;
        r.after_reset = state.after_reset;
        r.survivors = state.nlsf_survivors;
        const NlsfRateWeights rw = nlsf_rate_weights(type, state.activity_q8, control.residual_sparseness_q8);
        r.mu_q15 = rw.mu_q15;
        r.fluc_red_q16 = rw.fluc_red_q16;
        r.activity_q8 = state.activity_q8;
        r.rate_khz = state.internal_rate_khz;
        r.file = g_recorder.file;
        r.weight = g_recorder.weight;
        for (int32_t i = 0; i < order; ++i) {
            r.nlsf_q15[static_cast<size_t>(i)] = nlsf_q15[i];
            r.prev_nlsf_q15[static_cast<size_t>(i)] = state.predictor_state.prev_nlsf_q15[static_cast<size_t>(i)];
        }
        // The weights of the search: those of the vector, blended with those
        // of the interpolated first half when interpolation is in use.
        nlsf_vq_weights(r.w_q6.data(), nlsf_q15, order);
        const int32_t interp = control.indices.nlsf_interp_q2;
        if (state.nlsf_interpolation == 1 && interp < 4) {
            std::array<int32_t, 16> first{}, w0{};
            interpolate_nlsf(first.data(), state.predictor_state.prev_nlsf_q15.data(), nlsf_q15, interp, order);
            nlsf_vq_weights(w0.data(), first.data(), order);
            const int32_t f = interp * interp * 2048;
            for (size_t i = 0; i < static_cast<size_t>(order); ++i) {
                r.w_q6[i] = (r.w_q6[i] >> 1) + mul_wb(w0[i], f);
            }
        }
        g_recorder.out->push_back(r);
    }
    __real__ZN7brindle14quantize_nlsfsERKNS_12EncoderStateERNS_19EncoderFrameControlEPi(state, control, nlsf_q15);
}

namespace brindle::train {

bool is_held_out(const std::string& name) {
    // English sentences: three speakers of the codec2 set. Letters and
    // syllables: five languages, both sets.
    static const char* const held[] = {"c2-vk5qi", "c2-morig", "c2-hts2a"};
    for (const char* h : held) {
        if (name == h) return true;
    }
    static const char* const languages[] = {"de", "fr", "he", "ru", "tn"};
    for (const char* lang : languages) {
        const std::string prefix = std::string("kl-") + lang + "-";
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::vector<CorpusFile> corpus_files(const std::filesystem::path& corpus) {
    std::vector<CorpusFile> files;
    std::ifstream manifest(corpus / "manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name;
        if (!(fields >> name)) continue;
        files.push_back({name, is_held_out(name)});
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

}  // namespace

EncodeTotals encode_and_record(const std::filesystem::path& corpus, const std::vector<CorpusFile>& files,
                               const EncodeSetting& setting, const NlsfCodebook* const books[2][2],
                               int32_t max_frames, std::vector<NlsfRecord>& out) {
    EncodeTotals totals;
    const auto state = std::make_unique<EncoderState>();
    const int32_t chunk = setting.caller_rate_hz / 50;
    std::vector<uint8_t> packet(1024);
    for (size_t f = 0; f < files.size(); ++f) {
        const std::vector<int16_t> pcm =
            load_s16(corpus / std::to_string(setting.caller_rate_hz) / (files[f].name + ".s16"));
        if (pcm.empty()) continue;
        *state = EncoderState{};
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
        g_recorder = Recorder{&out, books, static_cast<int32_t>(f), setting.weight};
        int64_t frames = 0;
        for (size_t pos = 0; pos + static_cast<size_t>(chunk) <= pcm.size(); pos += static_cast<size_t>(chunk)) {
            if (max_frames > 0 && frames >= max_frames) break;
            int16_t n_bytes = static_cast<int16_t>(packet.size());
            const int32_t status = encode_packet(*state, control, pcm.data() + pos, static_cast<int16_t>(chunk),
                                                 packet.data(), n_bytes);
            if (status != 0) {
                std::fprintf(stderr, "train: encode_packet failed (%d) on %s\n", status, files[f].name.c_str());
                break;
            }
            totals.bytes += n_bytes;
            ++frames;
        }
        totals.frames += frames;
        g_recorder = Recorder{};
    }
    return totals;
}

}  // namespace brindle::train
