#include "tools/eval/peers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#ifdef BRINDLE_EVAL_PEERS
extern "C" {
#include <gsm.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <speex/speex.h>
#include <vo-amrwbenc/enc_if.h>
}
#endif

namespace brindle::eval {

namespace {

constexpr int32_t FLUSH_FRAMES = 2;

#ifdef BRINDLE_EVAL_PEERS

// One codec behind a frame interface: code() turns 20 ms of PCM into the
// frame's bytes and the decoded 20 ms.
class FrameCodec {
public:
    virtual ~FrameCodec() = default;
    // Returns the frame's byte count (storage format: frame header included).
    virtual int32_t code(const int16_t* in, int16_t* out) = 0;
};

class AmrWb final : public FrameCodec {  // 12.65 kbit/s (mode 2), storage format
public:
    AmrWb() : enc_(E_IF_init()), dec_(D_IF_init()) {}
    ~AmrWb() override {
        E_IF_exit(enc_);
        D_IF_exit(dec_);
    }
    AmrWb(const AmrWb&) = delete;
    AmrWb& operator=(const AmrWb&) = delete;
    int32_t code(const int16_t* in, int16_t* out) override {
        std::array<unsigned char, 64> bits{};
        const int n = E_IF_encode(enc_, 2, in, bits.data(), 0);
        D_IF_decode(dec_, bits.data(), out, 0);
        return n;
    }

private:
    void* enc_;
    void* dec_;
};

class AmrNb final : public FrameCodec {  // 7.95 kbit/s, storage format
public:
    AmrNb() : enc_(Encoder_Interface_init(0)), dec_(Decoder_Interface_init()) {}
    ~AmrNb() override {
        Encoder_Interface_exit(enc_);
        Decoder_Interface_exit(dec_);
    }
    AmrNb(const AmrNb&) = delete;
    AmrNb& operator=(const AmrNb&) = delete;
    int32_t code(const int16_t* in, int16_t* out) override {
        std::array<unsigned char, 64> bits{};
        const int n = Encoder_Interface_Encode(enc_, MR795, in, bits.data(), 0);
        Decoder_Interface_Decode(dec_, bits.data(), out, 0);
        return n;
    }

private:
    void* enc_;
    void* dec_;
};

class Speex final : public FrameCodec {  // one frame per packet, whole bytes
public:
    Speex(int mode_id, int quality)
        : enc_(speex_encoder_init(speex_lib_get_mode(mode_id))), dec_(speex_decoder_init(speex_lib_get_mode(mode_id))) {
        speex_encoder_ctl(enc_, SPEEX_SET_QUALITY, &quality);
        speex_bits_init(&bits_);
    }
    ~Speex() override {
        speex_bits_destroy(&bits_);
        speex_encoder_destroy(enc_);
        speex_decoder_destroy(dec_);
    }
    Speex(const Speex&) = delete;
    Speex& operator=(const Speex&) = delete;
    int32_t code(const int16_t* in, int16_t* out) override {
        std::array<spx_int16_t, 320> frame{};
        int size = 0;
        speex_encoder_ctl(enc_, SPEEX_GET_FRAME_SIZE, &size);
        std::copy_n(in, size, frame.begin());
        speex_bits_reset(&bits_);
        speex_encode_int(enc_, frame.data(), &bits_);
        std::array<char, 256> bytes{};
        const int n = speex_bits_write(&bits_, bytes.data(), static_cast<int>(bytes.size()));
        speex_bits_read_from(&bits_, bytes.data(), n);
        speex_decode_int(dec_, &bits_, out);
        return n;
    }

private:
    void* enc_;
    void* dec_;
    SpeexBits bits_{};
};

class GsmFr final : public FrameCodec {  // 33-byte frames
public:
    GsmFr() : enc_(gsm_create()), dec_(gsm_create()) {}
    ~GsmFr() override {
        gsm_destroy(enc_);
        gsm_destroy(dec_);
    }
    GsmFr(const GsmFr&) = delete;
    GsmFr& operator=(const GsmFr&) = delete;
    int32_t code(const int16_t* in, int16_t* out) override {
        std::array<gsm_signal, 160> frame{};
        std::copy_n(in, 160, frame.begin());
        gsm_frame bits{};
        gsm_encode(enc_, frame.data(), bits);
        gsm_decode(dec_, bits, out);
        return static_cast<int32_t>(sizeof bits);
    }

private:
    gsm enc_;
    gsm dec_;
};

#endif

}  // namespace

#ifdef BRINDLE_EVAL_PEERS

bool peers_available() { return true; }

std::vector<PeerCodec> peers_for_rate(int32_t rate_hz) {
    if (rate_hz == 16000) return {{"AMR-WB 12.65", 16000, 7000}, {"Speex-WB q4", 16000, 8000}};
    if (rate_hz == 8000) return {{"AMR-NB 7.95", 8000, 4000}, {"Speex-NB q3", 8000, 4000}, {"GSM-FR", 8000, 4000}};
    return {};
}

PeerResult run_peer(const PeerCodec& peer, const std::vector<int16_t>& input) {
    std::unique_ptr<FrameCodec> codec;
    if (peer.name == "AMR-WB 12.65") {
        codec = std::make_unique<AmrWb>();
    } else if (peer.name == "Speex-WB q4") {
        codec = std::make_unique<Speex>(SPEEX_MODEID_WB, 4);
    } else if (peer.name == "AMR-NB 7.95") {
        codec = std::make_unique<AmrNb>();
    } else if (peer.name == "Speex-NB q3") {
        codec = std::make_unique<Speex>(SPEEX_MODEID_NB, 3);
    } else if (peer.name == "GSM-FR") {
        codec = std::make_unique<GsmFr>();
    } else {
        throw std::invalid_argument("unknown peer codec " + peer.name);
    }
    const int64_t frame = peer.rate_hz / 50;
    const auto n = static_cast<int64_t>(input.size());
    PeerResult r;
    r.frames = (n + frame - 1) / frame;
    std::vector<int16_t> in(static_cast<size_t>(frame));
    std::vector<int16_t> out(static_cast<size_t>(frame));
    r.output.reserve(static_cast<size_t>((r.frames + FLUSH_FRAMES) * frame));
    for (int64_t f = 0; f < r.frames + FLUSH_FRAMES; ++f) {
        for (int64_t i = 0; i < frame; ++i) {
            const int64_t at = f * frame + i;
            in[static_cast<size_t>(i)] = at < n ? input[static_cast<size_t>(at)] : int16_t{0};
        }
        const int32_t bytes = codec->code(in.data(), out.data());
        if (f < r.frames) r.bytes += bytes;
        r.output.insert(r.output.end(), out.begin(), out.end());
    }
    return r;
}

#else

bool peers_available() { return false; }
std::vector<PeerCodec> peers_for_rate(int32_t) { return {}; }
PeerResult run_peer(const PeerCodec&, const std::vector<int16_t>&) { return {}; }

#endif

}  // namespace brindle::eval
