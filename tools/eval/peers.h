// The peer codecs of tools/peers/peer_codecs.h run on the same files as
// Brindle for comparison: AMR-WB 12.65 and Speex wideband at 16000 Hz;
// AMR-NB 7.95, Speex narrowband and (where libgsm was found) GSM full rate
// at 8000 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::peers {
enum class PeerId;
}

namespace brindle::eval {

struct PeerCodec {
    std::string name;
    int32_t rate_hz = 0;  // sample rate it codes
    int32_t band_hz = 0;  // highest frequency it codes (the LSD band)
    peers::PeerId id{};
};

// False when the tool was built without the peer libraries.
bool peers_available();

// The peers that code rate_hz (empty for other rates or without the libraries).
std::vector<PeerCodec> peers_for_rate(int32_t rate_hz);

struct PeerResult {
    std::vector<int16_t> output;  // decoded, unaligned, with the codec's delay
    int64_t bytes = 0;            // coded bytes of the input's frames, framing included
    int64_t frames = 0;           // 20 ms frames that hold the input
};

// Encodes and decodes input (at the peer's rate) frame by frame; two frames
// of zeros behind it flush the codec's delay.
PeerResult run_peer(const PeerCodec& peer, const std::vector<int16_t>& input);

}  // namespace brindle::eval
