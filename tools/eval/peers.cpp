/*
 * Runs comparison codecs over a whole signal: peers_for_rate lists those of one sample rate, and
 * run_peer sends the input through a fresh encoder and decoder of the chosen entry. A build flag
 * selects this or stubs that report no peers.
 */
#include "tools/eval/peers.h"

#include <algorithm>
#include <array>

#ifdef BRINDLE_EVAL_PEERS
#include "tools/peers/peer_codecs.h"
#endif

namespace brindle::eval {

#ifdef BRINDLE_EVAL_PEERS

namespace {

constexpr int32_t FLUSH_FRAMES = 2;

// The highest frequency each peer codes: the band of its log-spectral distance.
int32_t band_of(peers::PeerId id) {
    switch (id) {
        case peers::PeerId::AmrWb1265: return 7000;
        case peers::PeerId::SpeexWbQ4: return 8000;
        default: return 4000;
    }
}

}  // namespace

bool peers_available() { return true; }

std::vector<PeerCodec> peers_for_rate(int32_t rate_hz) {
    std::vector<PeerCodec> out;
    for (const peers::PeerInfo& p : peers::available_peers()) {
        if (p.rate_hz == rate_hz) out.push_back({p.name, p.rate_hz, band_of(p.id), p.id});
    }
    return out;
}

PeerResult run_peer(const PeerCodec& peer, const std::vector<int16_t>& input) {
    // The rate in peer must be the codec's own, as it sets the frame length below; an id without a
    // codec throws here.
    const auto encoder = peers::make_peer_encoder(peer.id);
    const auto decoder = peers::make_peer_decoder(peer.id);
    const int64_t frame = peer.rate_hz / 50;
    const auto n = static_cast<int64_t>(input.size());
    PeerResult r;
    // Rounds up: 1000 samples at 16000 Hz fill 4 frames of 320. With the flush 6 are coded, so
    // 1920 samples come out.
    r.frames = (n + frame - 1) / frame;
    std::vector<int16_t> in(static_cast<size_t>(frame));
    std::vector<int16_t> out(static_cast<size_t>(frame));
    r.output.reserve(static_cast<size_t>((r.frames + FLUSH_FRAMES) * frame));
    for (int64_t f = 0; f < r.frames + FLUSH_FRAMES; ++f) {
        for (int64_t i = 0; i < frame; ++i) {
            const int64_t at = f * frame + i;
            in[static_cast<size_t>(i)] = at < n ? input[static_cast<size_t>(at)] : int16_t{0};
        }
        std::array<uint8_t, peers::MAX_FRAME_BYTES> bytes{};
        const int32_t size = encoder->encode(in.data(), bytes.data());
        decoder->decode(bytes.data(), size, out.data());
        // Flush frames add output but no bytes, which keeps the bit rate that of the input.
        if (f < r.frames) r.bytes += size;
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
