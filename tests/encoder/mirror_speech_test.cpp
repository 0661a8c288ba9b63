// The codec's central invariant on real speech, end to end through the packet
// APIs: after every frame, the encoder's own reconstruction (the quantizer's
// output kept in ShapingQuantizerState::recon, single-survivor or
// delayed-decision) equals the decoder's synthesis of the same frame
// (DecoderState::out_history, stored before the decoder's concealment
// smoothing, comfort noise, output high-pass and rate conversion), sample for
// sample. It must hold at every internal rate and complexity, over whole
// files, across internal-rate switches (caps that change, a bit rate that
// narrows the band during silence), for packets of several frames, and for
// the redundant copy, whose quantizer must mirror a decoder that decodes the
// copy in place of the packet it stands for.
//
// The stage-level mirrors (shaping_quantizer_test, delayed_decision_test)
// drive the quantizers with generated frames; encoder_api_test runs the
// library's two settings for a few seconds. This suite covers the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_api.h"
#include "codec/entropy/frame_indices.h"
#include "support/corpus.h"

namespace brindle {
namespace {

// A change of settings from frame `frame` on.
struct Step {
    int32_t frame;
    int32_t cap_hz;
    int32_t bit_rate;
};

struct MirrorCase {
    std::string name;
    int32_t api_hz;
    int32_t complexity;
    std::vector<Step> schedule;      // the first step has frame 0
    std::vector<const char*> files;  // corpus file stems, coded one after the other
    int32_t max_frames;              // per file; 0 codes whole files
    std::vector<int32_t> rate_path;  // internal rates that must occur, in this order
    int32_t packet_ms = 20;
    int32_t loss = 0;
    int32_t fec = 0;
    bool check_redundant_copy = false;
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

// Mirror failure report: the first sample that differs, with its context.
std::string first_difference(const int16_t* enc, const int16_t* dec, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (enc[i] != dec[i]) {
            std::ostringstream s;
            s << "sample " << i << " of " << n << ": encoder " << enc[i] << ", decoder " << dec[i];
            return s.str();
        }
    }
    return "";
}

struct CodedFrame {
    std::vector<int16_t> recon;
    int32_t rate_khz;
    int64_t index;
};

// One encoder and one decoder fed with 20 ms chunks; every completed packet
// is decoded at once and each of its frames is compared with the encoder's
// reconstruction of that frame.
class MirrorRun {
public:
    explicit MirrorRun(const MirrorCase& mc) : mc_(mc) {
        EncoderControl reported;
        encoder_init(*enc_, reported);
        ctl_.caller_rate_hz = mc.api_hz;
        ctl_.packet_samples = mc.api_hz * mc.packet_ms / 1000;
        ctl_.complexity = mc.complexity;
        ctl_.expected_loss_percent = mc.loss;
        ctl_.redundancy_switch = mc.fec;
        decoder_init(*dec_);
        dctl_.caller_rate_hz = mc.api_hz;
    }

    void apply(const Step& step) {
        ctl_.internal_rate_cap_hz = step.cap_hz;
        ctl_.target_bit_rate = step.bit_rate;
    }

    // Codes one chunk of api_hz / 50 samples; "" or the first failure.
    std::string feed(const int16_t* chunk) {
        const int32_t counter = enc_->history.frame_counter;
        int16_t n_bytes = static_cast<int16_t>(packet_.size());
        const int32_t status =
            encode_packet(*enc_, ctl_, chunk, static_cast<int16_t>(mc_.api_hz / 50), packet_.data(), n_bytes);
        if (status != 0) return "encode_packet returned " + std::to_string(status) + at(frames_);
        if (enc_->history.frame_counter == counter) return "a 20 ms chunk did not complete a frame" + at(frames_);
        const int32_t n = enc_->config.frame_length;
        CodedFrame f{std::vector<int16_t>(enc_->quantizer.recon.begin(), enc_->quantizer.recon.begin() + n),
                     enc_->config.internal_rate_khz, frames_};
        if (rates_.empty() || rates_.back() != f.rate_khz) rates_.push_back(f.rate_khz);
        pending_.push_back(std::move(f));
        // The copy that the redundant quantizer reconstructed for this frame.
        std::vector<int16_t> redundant(enc_->redundancy.quantizer_redundant.recon.begin(),
                                       enc_->redundancy.quantizer_redundant.recon.begin() + n);
        ++frames_;
        if (n_bytes == 0) {
            if (enc_->packet.frames_in_packet == 0) return "a completed packet was not delivered" + at(frames_ - 1);
            return "";
        }
        std::string failure = decode_packet_and_compare(n_bytes);
        if (!failure.empty()) return failure;
        if (mc_.check_redundant_copy) {
            failure = decode_redundant_copy(n_bytes);
            std::swap(before_previous_, before_current_);
            previous_redundant_ = std::move(redundant);
        }
        return failure;
    }

    std::string finish() const {
        if (!pending_.empty()) return std::to_string(pending_.size()) + " coded frames were never delivered";
        return "";
    }

    const std::vector<int32_t>& rates() const { return rates_; }
    int64_t redundant_copies_checked() const { return redundant_checked_; }

private:
    static std::string at(int64_t frame) { return " (frame " + std::to_string(frame) + ")"; }

    std::string decode_packet_and_compare(int16_t n_bytes) {
        *before_current_ = *dec_;
        const uint8_t* payload = packet_.data();
        int32_t length = n_bytes;
        do {
            if (pending_.empty()) return "the decoder found more frames than were coded" + at(frames_ - 1);
            const CodedFrame f = pending_.front();
            pending_.pop_front();
            int16_t count = 0;
            const int32_t status = decode_packet(*dec_, dctl_, payload, length, pcm_.data(), count);
            payload = nullptr;
            length = 0;
            if (status != 0) return "decode_packet returned " + std::to_string(status) + at(f.index);
            if (dec_->internal_rate_khz != f.rate_khz) {
                return "decoder at " + std::to_string(dec_->internal_rate_khz) + " kHz, encoder at " +
                       std::to_string(f.rate_khz) + at(f.index);
            }
            const std::string diff =
                first_difference(f.recon.data(), dec_->out_history.data(), static_cast<int32_t>(f.recon.size()));
            if (!diff.empty()) {
                return "reconstruction differs at " + std::to_string(f.rate_khz) + " kHz" + at(f.index) + ", " + diff;
            }
        } while (dctl_.frames_pending != 0);
        return "";
    }

    // A packet that carries the previous packet's redundant copy behind its
    // range-coded bytes: decoding the copy with the decoder as it stood before
    // the previous packet must rebuild what the redundant quantizer built.
    std::string decode_redundant_copy(int16_t n_bytes) {
        if (dec_->terminator != TERMINATOR_LAST_FEC1 || dec_->bytes_left <= 0 || previous_redundant_.empty()) return "";
        const int32_t copy_length = dec_->bytes_left;
        const uint8_t* copy = packet_.data() + (n_bytes - copy_length);
        DecoderControl ctl = dctl_;
        ctl.frames_pending = 0;
        int16_t count = 0;
        const int32_t status = decode_packet(*before_previous_, ctl, copy, copy_length, pcm_.data(), count);
        if (status != 0) return "the redundant copy did not decode: status " + std::to_string(status) + at(frames_ - 2);
        const std::string diff = first_difference(previous_redundant_.data(), before_previous_->out_history.data(),
                                                  static_cast<int32_t>(previous_redundant_.size()));
        if (!diff.empty()) return "redundant reconstruction differs" + at(frames_ - 2) + ", " + diff;
        ++redundant_checked_;
        return "";
    }

    const MirrorCase& mc_;
    std::unique_ptr<EncoderState> enc_ = std::make_unique<EncoderState>();
    std::unique_ptr<DecoderState> dec_ = std::make_unique<DecoderState>();
    std::unique_ptr<DecoderState> before_current_ = std::make_unique<DecoderState>();
    std::unique_ptr<DecoderState> before_previous_ = std::make_unique<DecoderState>();
    std::vector<int16_t> previous_redundant_;
    EncoderControl ctl_;
    DecoderControl dctl_;
    std::array<uint8_t, 1024> packet_{};
    std::array<int16_t, DECODER_OUTPUT_CAPACITY> pcm_{};
    std::deque<CodedFrame> pending_;
    std::vector<int32_t> rates_;
    int64_t frames_ = 0;
    int64_t redundant_checked_ = 0;
};

std::filesystem::path find_file(const std::vector<std::filesystem::path>& files, const char* stem) {
    for (const auto& f : files) {
        if (f.stem() == stem) return f;
    }
    return {};
}

// Does `path` occur in `seen` as a subsequence?
bool follows(const std::vector<int32_t>& seen, const std::vector<int32_t>& path) {
    std::size_t k = 0;
    for (int32_t r : seen) {
        if (k < path.size() && r == path[k]) ++k;
    }
    return k == path.size();
}

std::string rates_text(const std::vector<int32_t>& rates) {
    std::ostringstream s;
    for (int32_t r : rates) s << r << ' ';
    return s.str();
}

class MirrorOnSpeech : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorOnSpeech, EncoderReconstructionEqualsDecoderSynthesisEveryFrame) {
    const MirrorCase& mc = GetParam();
    BRINDLE_CORPUS_FILES_OR_SKIP(corpus, mc.api_hz);
    MirrorRun run(mc);
    const int32_t chunk = mc.api_hz / 50;
    std::size_t step = 0;
    int64_t frame = 0;
    for (const char* stem : mc.files) {
        const std::filesystem::path file = find_file(corpus, stem);
        ASSERT_FALSE(file.empty()) << stem << " is missing from the corpus at " << mc.api_hz << " Hz";
        const std::vector<int16_t> pcm = test::load_s16(file);
        int64_t frames = static_cast<int64_t>(pcm.size()) / chunk;
        if (mc.max_frames > 0) frames = std::min<int64_t>(frames, mc.max_frames);
        for (int64_t k = 0; k < frames; ++k, ++frame) {
            while (step < mc.schedule.size() && mc.schedule[step].frame <= frame) run.apply(mc.schedule[step++]);
            const std::string failure = run.feed(pcm.data() + k * chunk);
            ASSERT_EQ(failure, "") << stem << ", frame " << k << " of the file";
        }
    }
    // Complete a packet in progress with silence.
    const std::vector<int16_t> silence(static_cast<std::size_t>(chunk), 0);
    for (; frame % (mc.packet_ms / 20) != 0; ++frame) ASSERT_EQ(run.feed(silence.data()), "");
    EXPECT_EQ(run.finish(), "");
    EXPECT_TRUE(follows(run.rates(), mc.rate_path))
        << "internal rates seen: " << rates_text(run.rates()) << "; expected the path " << rates_text(mc.rate_path);
    if (mc.check_redundant_copy) {
        EXPECT_GT(run.redundant_copies_checked(), 10);
    }
}

// Short speech files coded whole, one after the other in one encoder.
const std::vector<const char*> kShortFiles = {"c2-big_dog", "c2-hts1a", "c2-morig"};
// Spelled letters with pauses between them: silence lets the band switch.
const std::vector<const char*> kSpelling = {"kl-en-alpha"};

std::vector<MirrorCase> mirror_cases() {
    std::vector<MirrorCase> cases;
    struct Fixed {
        const char* name;
        int32_t api_hz;
        int32_t cap_hz;
        int32_t bit_rate;
        int32_t khz;
    };
    const Fixed fixed[] = {
        {"8k", 8000, 8000, 8000, 8},
        {"12k", 12000, 12000, 12500, 12},
        {"16k", 16000, 16000, 20000, 16},
        {"24k", 48000, 24000, 32000, 24},
    };
    const char* complexity_names[] = {"c0", "c1", "c2"};
    for (const Fixed& f : fixed) {
        for (int32_t c = 0; c < 3; ++c) {
            cases.push_back({std::string(f.name) + "_" + complexity_names[c],
                             f.api_hz,
                             c,
                             {{0, f.cap_hz, f.bit_rate}},
                             kShortFiles,
                             0,
                             {f.khz}});
        }
    }
    for (int32_t c = 0; c < 3; ++c) {
        // Lowering the cap switches at once, even during speech; raising it
        // again lets a high bit rate widen the band step by step in silence.
        cases.push_back(
            {std::string("caps_") + complexity_names[c],
             48000,
             c,
             {{0, 24000, 40000}, {100, 16000, 40000}, {200, 12000, 40000}, {300, 8000, 40000}, {400, 24000, 40000}},
             kSpelling,
             800,
             {24, 16, 12, 8, 12}});
        // A bit rate far below the 16 kHz band's floor: the deficit builds up,
        // the narrowing starts in a pause and completes in a later one.
        cases.push_back({std::string("bitrate_narrowing_") + complexity_names[c],
                         16000,
                         c,
                         {{0, 16000, 20000}, {50, 16000, 6000}},
                         kSpelling,
                         700,
                         {16, 12}});
    }
    // Packets of several frames, and redundancy with its own quantizer.
    cases.push_back({"packets40_16k_c1", 16000, 1, {{0, 16000, 20000}}, kShortFiles, 0, {16}, 40});
    cases.push_back({"packets100_12k_c2", 24000, 2, {{0, 12000, 12500}}, kShortFiles, 0, {12}, 100});
    for (int32_t c = 1; c < 3; ++c) {
        MirrorCase r{std::string("redundancy_24k_") + complexity_names[c],
                     24000,
                     c,
                     {{0, 24000, 32000}},
                     kShortFiles,
                     0,
                     {24},
                     20,
                     10,
                     1,
                     true};
        cases.push_back(r);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesComplexitiesAndSwitches, MirrorOnSpeech, ::testing::ValuesIn(mirror_cases()),
                         [](const ::testing::TestParamInfo<MirrorCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace brindle
