// The established speech codecs of Debian's libraries, driven one 20 ms
// frame at a time: AMR-WB 12.65 kbit/s (VisualOn encoder, OpenCORE decoder)
// and Speex wideband quality 4 at 16000 Hz; AMR-NB 7.95 kbit/s (OpenCORE),
// Speex narrowband quality 3 and GSM full rate at 8000 Hz. Speex keeps its
// library default complexity. eval measures their quality with these and
// peers_bench their speed, so both drive each library the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace brindle::peers {

enum class PeerId { AmrWb1265, SpeexWbQ4, AmrNb795, SpeexNbQ3, GsmFr };

struct PeerInfo {
    PeerId id;
    const char* name;  // as reports print it, e.g. "AMR-WB 12.65"
    int32_t rate_hz;   // the sample rate it codes; a frame is rate_hz / 50 samples
};

// Room for one coded frame of any peer.
constexpr int32_t MAX_FRAME_BYTES = 256;

// The peers built into this library (GSM full rate only where libgsm was found).
const std::vector<PeerInfo>& available_peers();

class PeerEncoder {
public:
    virtual ~PeerEncoder() = default;
    // Codes one frame of pcm into out (MAX_FRAME_BYTES of room) and returns
    // the frame's byte count, the storage format's frame header included.
    virtual int32_t encode(const int16_t* pcm, uint8_t* out) = 0;
    // The complexity the library reports, or -1 where it has none.
    virtual int32_t complexity() const { return -1; }
};

class PeerDecoder {
public:
    virtual ~PeerDecoder() = default;
    // Decodes one frame of size bytes into pcm (one frame of samples);
    // false when the library reports the frame as bad.
    virtual bool decode(const uint8_t* frame, int32_t size, int16_t* pcm) = 0;
};

std::unique_ptr<PeerEncoder> make_peer_encoder(PeerId id);
std::unique_ptr<PeerDecoder> make_peer_decoder(PeerId id);

}  // namespace brindle::peers
