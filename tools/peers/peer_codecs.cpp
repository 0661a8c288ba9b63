/*
 * Puts several C speech codecs behind one frame-by-frame encoder and decoder interface. A caller
 * takes an id from available_peers and passes it to both factories; each object then owns one
 * library state from constructor to destructor. That state carries history between frames, so a
 * stream needs its own pair of objects and its frames in order.
 */
#include "tools/peers/peer_codecs.h"

#include <algorithm>
#include <array>
#include <stdexcept>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <speex/speex.h>
#include <vo-amrwbenc/enc_if.h>
#ifdef BRINDLE_PEER_GSM
#include <gsm.h>
#endif
}

namespace brindle::peers {

namespace {

constexpr int AMR_WB_MODE_1265 = 2;

// The raw handle is released in the destructor, so a copy would release it twice; hence the
// deleted copies here and in the classes below.
class AmrWbEncoder final : public PeerEncoder {
public:
    AmrWbEncoder() : state_(E_IF_init()) {}
    ~AmrWbEncoder() override { E_IF_exit(state_); }
    AmrWbEncoder(const AmrWbEncoder&) = delete;
    AmrWbEncoder& operator=(const AmrWbEncoder&) = delete;
    int32_t encode(const int16_t* pcm, uint8_t* out) override {
        // The final 0 turns discontinuous transmission off, so pauses are coded at the full rate
        // as well. One call reads 320 samples.
        return E_IF_encode(state_, AMR_WB_MODE_1265, pcm, out, 0);
    }

private:
    void* state_;
};

class AmrWbDecoder final : public PeerDecoder {
public:
    AmrWbDecoder() : state_(D_IF_init()) {}
    ~AmrWbDecoder() override { D_IF_exit(state_); }
    AmrWbDecoder(const AmrWbDecoder&) = delete;
    AmrWbDecoder& operator=(const AmrWbDecoder&) = delete;
    // The size goes unused because the frame's first byte names its mode and thereby its length.
    // The library call returns no status, hence the constant true.
    bool decode(const uint8_t* frame, int32_t, int16_t* pcm) override {
        D_IF_decode(state_, frame, pcm, _good_frame);
        return true;
    }

private:
    void* state_;
};

class AmrNbEncoder final : public PeerEncoder {
public:
    // The 0 turns discontinuous transmission off, here once for the state rather than per call as
    // in AmrWbEncoder.
    AmrNbEncoder() : state_(Encoder_Interface_init(0)) {}
    ~AmrNbEncoder() override { Encoder_Interface_exit(state_); }
    AmrNbEncoder(const AmrNbEncoder&) = delete;
    AmrNbEncoder& operator=(const AmrNbEncoder&) = delete;
    int32_t encode(const int16_t* pcm, uint8_t* out) override {
        return Encoder_Interface_Encode(state_, MR795, pcm, out, 0);
    }

private:
    void* state_;
};

class AmrNbDecoder final : public PeerDecoder {
public:
    AmrNbDecoder() : state_(Decoder_Interface_init()) {}
    ~AmrNbDecoder() override { Decoder_Interface_exit(state_); }
    AmrNbDecoder(const AmrNbDecoder&) = delete;
    AmrNbDecoder& operator=(const AmrNbDecoder&) = delete;
    bool decode(const uint8_t* frame, int32_t, int16_t* pcm) override {
        // The last argument is the bad-frame flag; 0 asks for normal decoding, as _good_frame does
        // in AmrWbDecoder.
        Decoder_Interface_Decode(state_, frame, pcm, 0);
        return true;
    }

private:
    void* state_;
};

// One frame per packet, in whole bytes.
class SpeexEncoder final : public PeerEncoder {
public:
    SpeexEncoder(int mode_id, int quality) : state_(speex_encoder_init(speex_lib_get_mode(mode_id))) {
        speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(state_, SPEEX_GET_COMPLEXITY, &complexity_);
        // The mode decides this: 320 samples for wideband, 160 for narrowband. frame_ has room for
        // the larger, and encode reads exactly this many from its caller.
        speex_encoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frame_samples_);
        speex_bits_init(&bits_);
    }
    ~SpeexEncoder() override {
        speex_bits_destroy(&bits_);
        speex_encoder_destroy(state_);
    }
    SpeexEncoder(const SpeexEncoder&) = delete;
    SpeexEncoder& operator=(const SpeexEncoder&) = delete;
    int32_t encode(const int16_t* pcm, uint8_t* out) override {
        // The encoder may write its input.
        std::copy_n(pcm, frame_samples_, frame_.begin());
        // Without the reset, the bits of earlier frames would be written again in front of this
        // one.
        speex_bits_reset(&bits_);
        speex_encode_int(state_, frame_.data(), &bits_);
        // Returns the bytes written, at most MAX_FRAME_BYTES, so out must have that much room.
        return speex_bits_write(&bits_, reinterpret_cast<char*>(out), MAX_FRAME_BYTES);
    }
    int32_t complexity() const override { return complexity_; }

private:
    void* state_;
    SpeexBits bits_{};
    int complexity_ = -1;
    int frame_samples_ = 0;
    std::array<spx_int16_t, 320> frame_{};
};

class SpeexDecoder final : public PeerDecoder {
public:
    // No quality is needed here, since the frames themselves carry the submode they were coded
    // with. The band mode must match the encoder's.
    explicit SpeexDecoder(int mode_id) : state_(speex_decoder_init(speex_lib_get_mode(mode_id))) {
        speex_bits_init(&bits_);
    }
    ~SpeexDecoder() override {
        speex_bits_destroy(&bits_);
        speex_decoder_destroy(state_);
    }
    SpeexDecoder(const SpeexDecoder&) = delete;
    SpeexDecoder& operator=(const SpeexDecoder&) = delete;
    bool decode(const uint8_t* frame, int32_t size, int16_t* pcm) override {
        // The library's reader takes a non-const pointer but only reads.
        speex_bits_read_from(&bits_, reinterpret_cast<char*>(const_cast<uint8_t*>(frame)), size);
        return speex_decode_int(state_, &bits_, pcm) == 0;
    }

private:
    void* state_;
    SpeexBits bits_{};
};

#ifdef BRINDLE_PEER_GSM

// 33-byte frames.
class GsmEncoder final : public PeerEncoder {
public:
    GsmEncoder() : state_(gsm_create()) {}
    ~GsmEncoder() override { gsm_destroy(state_); }
    GsmEncoder(const GsmEncoder&) = delete;
    GsmEncoder& operator=(const GsmEncoder&) = delete;
    int32_t encode(const int16_t* pcm, uint8_t* out) override {
        std::array<gsm_signal, 160> frame{};
        // gsm_encode takes a non-const pointer, so it gets a copy of the 160 samples of a frame.
        std::copy_n(pcm, frame.size(), frame.begin());
        gsm_encode(state_, frame.data(), out);
        return static_cast<int32_t>(sizeof(gsm_frame));
    }

private:
    gsm state_;
};

class GsmDecoder final : public PeerDecoder {
public:
    GsmDecoder() : state_(gsm_create()) {}
    ~GsmDecoder() override { gsm_destroy(state_); }
    GsmDecoder(const GsmDecoder&) = delete;
    GsmDecoder& operator=(const GsmDecoder&) = delete;
    bool decode(const uint8_t* frame, int32_t, int16_t* pcm) override {
        gsm_frame bits{};
        // Copies a full 33 bytes whatever size the caller passed, so frame must hold that many.
        // The copy also gives gsm_decode the non-const buffer it asks for.
        std::copy_n(frame, sizeof bits, bits);
        return gsm_decode(state_, bits, pcm) == 0;
    }

private:
    gsm state_;
};

#endif

}  // namespace

const std::vector<PeerInfo>& available_peers() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // A new peer needs an entry here, a case in both factories and, unless it codes up to 4000 Hz,
    // one in band_of.
    static const std::vector<PeerInfo> all = {
        {PeerId::AmrWb1265, "AMR-WB 12.65", 16000},
        {PeerId::SpeexWbQ4, "Speex-WB q4", 16000},
        {PeerId::AmrNb795, "AMR-NB 7.95", 8000},
        {PeerId::SpeexNbQ3, "Speex-NB q3", 8000},
#ifdef BRINDLE_PEER_GSM
        {PeerId::GsmFr, "GSM-FR", 8000},
#endif
    };
    return all;
}

std::unique_ptr<PeerEncoder> make_peer_encoder(PeerId id) {
    switch (id) {
        case PeerId::AmrWb1265: return std::make_unique<AmrWbEncoder>();
        case PeerId::SpeexWbQ4: return std::make_unique<SpeexEncoder>(SPEEX_MODEID_WB, 4);
        case PeerId::AmrNb795: return std::make_unique<AmrNbEncoder>();
        case PeerId::SpeexNbQ3: return std::make_unique<SpeexEncoder>(SPEEX_MODEID_NB, 3);
#ifdef BRINDLE_PEER_GSM
        case PeerId::GsmFr: return std::make_unique<GsmEncoder>();
#endif
        // An id without a case in this build leaves the switch and throws, so callers need no null
        // check.
        default: break;
    }
    throw std::invalid_argument("peer codec not built into this library");
}

std::unique_ptr<PeerDecoder> make_peer_decoder(PeerId id) {
    switch (id) {
        case PeerId::AmrWb1265: return std::make_unique<AmrWbDecoder>();
        // The mode ids here and in make_peer_encoder must agree for each peer, or the decoder
        // would read the packets as another band's.
        case PeerId::SpeexWbQ4: return std::make_unique<SpeexDecoder>(SPEEX_MODEID_WB);
        case PeerId::AmrNb795: return std::make_unique<AmrNbDecoder>();
        case PeerId::SpeexNbQ3: return std::make_unique<SpeexDecoder>(SPEEX_MODEID_NB);
#ifdef BRINDLE_PEER_GSM
        case PeerId::GsmFr: return std::make_unique<GsmDecoder>();
#endif
        default: break;
    }
    throw std::invalid_argument("peer codec not built into this library");
}

}  // namespace brindle::peers
