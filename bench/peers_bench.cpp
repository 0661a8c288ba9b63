// Brindle beside established speech codecs, in one process on the same
// speech: Speex (wideband quality 4, narrowband quality 3, both at the
// library's default complexity), AMR-WB 12.65 kbit/s (VisualOn encoder,
// OpenCORE decoder) and AMR-NB 7.95 kbit/s (OpenCORE), against Brindle at
// 16000 Hz / 12500 bit/s (complexity 0 through the voice-message interface,
// complexity 2 through the encoder's packet API) and 8000 Hz / 8000 bit/s
// (complexity 1, through the voice-message interface).
//
// Every benchmark codes the whole speech (20 s of corpus speech at the
// subject's rate, cut to whole 20 ms frames) per iteration, state creation
// included, and reports "x_realtime": seconds of audio per second of CPU
// time. After the run a table gives Brindle's speed as a ratio to each peer
// at the same band, beside the target ratio where one is set; with
// --benchmark_repetitions=N it takes the median of the repetitions and also
// gives the range of the N per-repetition ratios. On a shared machine add
// --benchmark_enable_random_interleaving=true, so that a change of load
// falls on Brindle and its peers alike.
//
//   peers_bench [benchmark flags]
//   peers_bench --once=SUBJECT/OP   codes the speech once, for callgrind:
//       valgrind --tool=callgrind --collect-atstart=no
//           --toggle-collect='*measured_pass*' peers_bench --once=brindle_16k_c0/encode
//   peers_bench --list              prints the SUBJECT/OP names
//
// A further coder (another entry point of the library, say) is one more
// entry in subjects(): an encode and a decode function over Packets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/brindle_codec.h"
#include "bench/speech_corpus.h"
#include "codec/decoder/decoder_api.h"
#include "codec/encoder/encoder_api.h"
#include "tools/peers/peer_codecs.h"

namespace {

// A coded stream: the packets' bytes back to back and each packet's size.
// Coders that write a self-delimiting stream (the voice-message records)
// leave sizes empty.
struct Packets {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> sizes;
    void clear() {
        bytes.clear();
        sizes.clear();
    }
    void append(const uint8_t* p, int32_t n) {
        bytes.insert(bytes.end(), p, p + n);
        sizes.push_back(n);
    }
};

using EncodeFn = void (*)(const std::vector<int16_t>& pcm, Packets& out);
// Returns the number of samples decoded; pcm is scratch the decoder may grow.
using DecodeFn = int64_t (*)(const Packets& in, std::vector<int16_t>& pcm);

struct Subject {
    const char* name;
    const char* label;
    int32_t rate_hz;
    EncodeFn encode;
    DecodeFn decode;
};

constexpr int32_t kSpeechSeconds = 20;

// The complexity the last peer encoder reported, -1 for none (Speex keeps its
// library default).
int32_t g_peer_complexity = -1;

// ---- Brindle through the voice-message interface ------------------------

// The interface fixes the settings from the rate of the first opening:
// 12500 bit/s at complexity 0 at 16000 Hz, 8000 bit/s at complexity 1 at
// 8000 Hz.
void brindle_interface_encode(const std::vector<int16_t>& pcm, int32_t rate_hz, Packets& out) {
    const int32_t frame = rate_hz / 50;
    out.bytes.resize(pcm.size() / static_cast<size_t>(frame) * 252 + 252);
    IBrindleCodec* codec = CreateBrindleCodec();
    codec->Init(rate_hz);
    int32_t n = 0;
    codec->Encode(pcm.data(), static_cast<int32_t>(pcm.size() * 2), out.bytes.data(), &n, rate_hz, 1);
    codec->Uninit();
    codec->Release();
    out.bytes.resize(static_cast<size_t>(n));
}

int64_t brindle_interface_decode(const Packets& in, int32_t rate_hz, std::vector<int16_t>& pcm) {
    constexpr int32_t kThresholdBytes = 64000;
    pcm.resize((kThresholdBytes + 9600) / 2);
    IBrindleCodec* codec = CreateBrindleCodec();
    codec->Init(rate_hz);
    codec->SetDecodeData(in.bytes.data(), static_cast<int32_t>(in.bytes.size()));
    int64_t bytes = 0;
    int32_t n = kThresholdBytes;
    while (codec->Decode(&n, pcm.data())) {
        bytes += n;
        n = kThresholdBytes;
    }
    codec->Uninit();
    codec->Release();
    return bytes / 2;
}

// ---- Brindle through the codec's packet API -------------------------------

void brindle_packet_encode(const std::vector<int16_t>& pcm, int32_t rate_hz, int32_t bit_rate, int32_t complexity,
                           Packets& out) {
    const int32_t frame = rate_hz / 50;
    auto enc = std::make_unique<brindle::EncoderState>();
    brindle::EncoderControl control;
    brindle::encoder_init(*enc, control);
    control.caller_rate_hz = rate_hz;
    control.internal_rate_cap_hz = rate_hz == 8000 ? 8000 : 16000;
    control.packet_samples = frame;
    control.target_bit_rate = bit_rate;
    control.complexity = complexity;
    uint8_t packet[250];
    for (size_t at = 0; at + static_cast<size_t>(frame) <= pcm.size(); at += static_cast<size_t>(frame)) {
        int16_t n = sizeof packet;
        if (brindle::encode_packet(*enc, control, pcm.data() + at, static_cast<int16_t>(frame), packet, n) == 0) {
            out.append(packet, n);
        }
    }
}

int64_t brindle_packet_decode(const Packets& in, int32_t rate_hz, std::vector<int16_t>& pcm) {
    pcm.resize(brindle::DECODER_OUTPUT_CAPACITY);
    auto dec = std::make_unique<brindle::DecoderState>();
    brindle::decoder_init(*dec);
    brindle::DecoderControl control;
    control.caller_rate_hz = rate_hz;
    int64_t samples = 0;
    size_t at = 0;
    for (const int32_t size : in.sizes) {
        do {
            int16_t n = 0;
            brindle::decode_packet(*dec, control, in.bytes.data() + at, size, pcm.data(), n);
            samples += n;
        } while (control.frames_pending != 0);
        at += static_cast<size_t>(size);
    }
    return samples;
}

// Packets as voice-message records (16-bit little-endian length, packet),
// so that the interface can decode what the packet API coded.
Packets as_records(const Packets& in) {
    Packets out;
    size_t at = 0;
    for (const int32_t size : in.sizes) {
        out.bytes.push_back(static_cast<uint8_t>(size & 0xFF));
        out.bytes.push_back(static_cast<uint8_t>(size >> 8));
        out.bytes.insert(out.bytes.end(), in.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         in.bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(size)));
        at += static_cast<size_t>(size);
    }
    return out;
}

// ---- The peers (tools/peers) ------------------------------------------------

template <brindle::peers::PeerId Id>
void peer_encode_all(const std::vector<int16_t>& pcm, int32_t rate_hz, Packets& out) {
    const auto encoder = brindle::peers::make_peer_encoder(Id);
    g_peer_complexity = encoder->complexity();
    const auto frame = static_cast<size_t>(rate_hz / 50);
    uint8_t packet[brindle::peers::MAX_FRAME_BYTES];
    for (size_t at = 0; at + frame <= pcm.size(); at += frame)
        out.append(packet, encoder->encode(pcm.data() + at, packet));
}

template <brindle::peers::PeerId Id>
int64_t peer_decode_all(const Packets& in, int32_t rate_hz, std::vector<int16_t>& pcm) {
    const auto decoder = brindle::peers::make_peer_decoder(Id);
    const int32_t frame = rate_hz / 50;
    pcm.resize(static_cast<size_t>(frame));
    int64_t samples = 0;
    size_t at = 0;
    for (const int32_t size : in.sizes) {
        if (decoder->decode(in.bytes.data() + at, size, pcm.data())) samples += frame;
        at += static_cast<size_t>(size);
    }
    return samples;
}

// ---- The subjects --------------------------------------------------------

const std::vector<Subject>& subjects() {
    using brindle::peers::PeerId;
    static const std::vector<Subject> all = {
        {"brindle_16k_c0", "Brindle 16 kHz 12500 bit/s c0 (interface)", 16000,
         [](const std::vector<int16_t>& pcm, Packets& out) { brindle_interface_encode(pcm, 16000, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) { return brindle_interface_decode(in, 16000, pcm); }},
        {"brindle_16k_c2", "Brindle 16 kHz 12500 bit/s c2 (packet API; decoded by the interface)", 16000,
         [](const std::vector<int16_t>& pcm, Packets& out) {
             Packets packets;
             brindle_packet_encode(pcm, 16000, 12500, 2, packets);
             out = as_records(packets);
         },
         [](const Packets& in, std::vector<int16_t>& pcm) { return brindle_interface_decode(in, 16000, pcm); }},
        {"brindle_8k_c1", "Brindle 8 kHz 8000 bit/s c1 (interface)", 8000,
         [](const std::vector<int16_t>& pcm, Packets& out) { brindle_interface_encode(pcm, 8000, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) { return brindle_interface_decode(in, 8000, pcm); }},
        {"brindle_16k_c0_packet", "Brindle 16 kHz 12500 bit/s c0 (packet API)", 16000,
         [](const std::vector<int16_t>& pcm, Packets& out) { brindle_packet_encode(pcm, 16000, 12500, 0, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) { return brindle_packet_decode(in, 16000, pcm); }},
        {"brindle_8k_c1_packet", "Brindle 8 kHz 8000 bit/s c1 (packet API)", 8000,
         [](const std::vector<int16_t>& pcm, Packets& out) { brindle_packet_encode(pcm, 8000, 8000, 1, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) { return brindle_packet_decode(in, 8000, pcm); }},
        {"speex_wb_q4", "Speex-WB q4", 16000,
         [](const std::vector<int16_t>& pcm, Packets& out) { peer_encode_all<PeerId::SpeexWbQ4>(pcm, 16000, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) {
             return peer_decode_all<PeerId::SpeexWbQ4>(in, 16000, pcm);
         }},
        {"amr_wb_1265", "AMR-WB 12.65", 16000,
         [](const std::vector<int16_t>& pcm, Packets& out) { peer_encode_all<PeerId::AmrWb1265>(pcm, 16000, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) {
             return peer_decode_all<PeerId::AmrWb1265>(in, 16000, pcm);
         }},
        {"speex_nb_q3", "Speex-NB q3", 8000,
         [](const std::vector<int16_t>& pcm, Packets& out) { peer_encode_all<PeerId::SpeexNbQ3>(pcm, 8000, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) {
             return peer_decode_all<PeerId::SpeexNbQ3>(in, 8000, pcm);
         }},
        {"amr_nb_795", "AMR-NB 7.95", 8000,
         [](const std::vector<int16_t>& pcm, Packets& out) { peer_encode_all<PeerId::AmrNb795>(pcm, 8000, out); },
         [](const Packets& in, std::vector<int16_t>& pcm) { return peer_decode_all<PeerId::AmrNb795>(in, 8000, pcm); }},
    };
    return all;
}

const Subject* find_subject(const std::string& name) {
    for (const Subject& s : subjects()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// Brindle against a peer of the same band; target is the ratio aimed at
// (0: none set).
struct Comparison {
    const char* op;
    const char* brindle;
    const char* peer;
    double target;
};

constexpr Comparison kComparisons[] = {
    {"encode", "brindle_16k_c0", "speex_wb_q4", 1.6}, {"encode", "brindle_16k_c0", "amr_wb_1265", 0.0},
    {"encode", "brindle_16k_c2", "speex_wb_q4", 0.0}, {"encode", "brindle_16k_c2", "amr_wb_1265", 1.5},
    {"encode", "brindle_8k_c1", "speex_nb_q3", 1.0},  {"encode", "brindle_8k_c1", "amr_nb_795", 0.0},
    {"decode", "brindle_16k_c0", "speex_wb_q4", 1.5}, {"decode", "brindle_16k_c0", "amr_wb_1265", 0.0},
    {"decode", "brindle_16k_c2", "speex_wb_q4", 0.0}, {"decode", "brindle_16k_c2", "amr_wb_1265", 0.0},
    {"decode", "brindle_8k_c1", "speex_nb_q3", 1.5},  {"decode", "brindle_8k_c1", "amr_nb_795", 0.0},
};

// ---- Running ---------------------------------------------------------------

struct Material {
    std::vector<int16_t> pcm;  // whole 20 ms frames
    bool from_corpus = false;
};

const Material& material(int32_t rate_hz) {
    static std::map<int32_t, Material> cache;
    auto it = cache.find(rate_hz);
    if (it == cache.end()) {
        Material m;
        m.pcm = brindle::bench::corpus_speech(rate_hz, kSpeechSeconds);
        m.from_corpus = !m.pcm.empty();
        if (!m.from_corpus) m.pcm = brindle::bench::synthetic_speech(rate_hz);
        m.pcm.resize(m.pcm.size() / static_cast<size_t>(rate_hz / 50) * static_cast<size_t>(rate_hz / 50));
        it = cache.emplace(rate_hz, std::move(m)).first;
    }
    return it->second;
}

double seconds_of(const Subject& s) {
    return static_cast<double>(material(s.rate_hz).pcm.size()) / static_cast<double>(s.rate_hz);
}

// One pass of one operation; the only function callgrind counts in --once.
[[gnu::noinline]] int64_t measured_pass(const Subject& s, bool encode, const Packets& stream, Packets& coded,
                                        std::vector<int16_t>& pcm) {
    if (encode) {
        coded.clear();
        s.encode(material(s.rate_hz).pcm, coded);
        return static_cast<int64_t>(coded.bytes.size());
    }
    return s.decode(stream, pcm);
}

Packets encoded_stream(const Subject& s) {
    Packets stream;
    s.encode(material(s.rate_hz).pcm, stream);
    return stream;
}

void run_encode(benchmark::State& state, const Subject* s) {
    material(s->rate_hz);  // loaded before the clock runs
    g_peer_complexity = -1;
    Packets coded;
    std::vector<int16_t> pcm;
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = measured_pass(*s, true, coded, coded, pcm);
        benchmark::DoNotOptimize(coded.bytes.data());
    }
    const double seconds = seconds_of(*s);
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["kbit_per_s"] = static_cast<double>(bytes) * 8.0 / seconds / 1000.0;
    if (g_peer_complexity >= 0) state.counters["complexity"] = g_peer_complexity;
    state.counters["corpus"] = material(s->rate_hz).from_corpus ? 1 : 0;
}

void run_decode(benchmark::State& state, const Subject* s) {
    const Packets stream = encoded_stream(*s);
    Packets unused;
    std::vector<int16_t> pcm;
    int64_t samples = 0;
    for (auto _ : state) {
        samples = measured_pass(*s, false, stream, unused, pcm);
        benchmark::DoNotOptimize(pcm.data());
    }
    const double seconds = seconds_of(*s);
    if (samples < static_cast<int64_t>(material(s->rate_hz).pcm.size())) {
        state.SkipWithError("the decoder gave fewer samples than were coded");
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["corpus"] = material(s->rate_hz).from_corpus ? 1 : 0;
}

// Keeps the console output (in colour on a terminal only) and remembers
// x_realtime of every repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto c = r.counters.find("x_realtime");
            if (c != r.counters.end()) speeds_[r.run_name.function_name].push_back(c->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        std::printf("\nBrindle's speed as a multiple of each peer's (x_realtime ratio; median of repetitions");
        std::printf(", range of per-repetition ratios in brackets)\n");
        std::printf("%-7s %-16s %-12s %8s %8s %8s  %s\n", "op", "brindle", "peer", "brindle_x", "peer_x", "ratio",
                    "target");
        for (const Comparison& c : kComparisons) {
            const auto b = speeds_.find(std::string(c.op) + "/" + c.brindle);
            const auto p = speeds_.find(std::string(c.op) + "/" + c.peer);
            if (b == speeds_.end() || p == speeds_.end()) continue;
            const double bx = median(b->second), px = median(p->second);
            std::string range;
            const size_t n = std::min(b->second.size(), p->second.size());
            if (n > 1) {
                double lo = 1e300, hi = 0.0;
                for (size_t i = 0; i < n; ++i) {
                    const double r = b->second[i] / p->second[i];
                    lo = std::min(lo, r);
                    hi = std::max(hi, r);
                }
                char buf[64];
                std::snprintf(buf, sizeof buf, " [%.2f-%.2f]", lo, hi);
                range = buf;
            }
            char target[32] = "";
            if (c.target > 0.0) {
                std::snprintf(target, sizeof target, ">= %.2f %s", c.target, bx / px >= c.target ? "met" : "not met");
            }
            std::printf("%-7s %-16s %-12s %8.1f %8.1f %8.2f%s  %s\n", c.op, c.brindle, c.peer, bx, px, bx / px,
                        range.c_str(), target);
        }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    std::map<std::string, std::vector<double>> speeds_;
};

int run_once(const std::string& run_name) {
    const size_t slash = run_name.find('/');
    const Subject* s = slash == std::string::npos ? nullptr : find_subject(run_name.substr(0, slash));
    const std::string op = slash == std::string::npos ? "" : run_name.substr(slash + 1);
    if (s == nullptr || (op != "encode" && op != "decode")) {
        std::fprintf(stderr, "unknown subject/op '%s' (see --list)\n", run_name.c_str());
        return 2;
    }
    const bool encode = op == "encode";
    material(s->rate_hz);  // loaded outside the counted pass
    const Packets stream = encode ? Packets{} : encoded_stream(*s);
    Packets coded;
    std::vector<int16_t> pcm;
    const int64_t result = measured_pass(*s, encode, stream, coded, pcm);
    std::printf("%s: %.3f s of %s at %d Hz, %s %lld\n", run_name.c_str(), seconds_of(*s),
                material(s->rate_hz).from_corpus ? "corpus speech" : "synthetic signal", s->rate_hz,
                encode ? "bytes" : "samples", static_cast<long long>(result));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--once=", 0) == 0) return run_once(arg.substr(7));
        if (arg == "--list") {
            for (const Subject& s : subjects()) std::printf("%s/encode\n%s/decode\t%s\n", s.name, s.name, s.label);
            return 0;
        }
    }
    for (const Subject& s : subjects()) {
        benchmark::RegisterBenchmark((std::string("encode/") + s.name).c_str(), run_encode, &s)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Subject& s : subjects()) {
        benchmark::RegisterBenchmark((std::string("decode/") + s.name).c_str(), run_decode, &s)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
