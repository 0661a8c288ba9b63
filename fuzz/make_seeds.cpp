// Writes the seed inputs of the fuzz targets into <dir>/<target>/seed-*:
// real packets and voice messages made by the encoder and the codec object,
// wrapped in each target's input format, and a few short damaged ones.
// Integer arithmetic only, so the seeds are the same on every machine.
//   build/fuzz/fuzz/make_seeds fuzz/corpus
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/brindle/brindle.h"
#include "api/brindle_codec.h"
#include "codec/encoder/encoder_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A voiced-sounding signal: a pulse train whose period glides, through two
// integer resonators, with a little noise.
std::vector<int16_t> voiced_signal(int32_t rate_hz, int32_t ms, int32_t period_at_8k, uint32_t seed) {
    const int32_t n = rate_hz / 1000 * ms + (rate_hz % 1000) * ms / 1000;
    std::vector<int16_t> out(static_cast<size_t>(n));
    int32_t y1 = 0, y2 = 0, z1 = 0, z2 = 0, phase = 0;
    uint32_t noise = seed;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t period = period_at_8k * rate_hz / 8000 + (i / (rate_hz / 100)) % 7;
        noise = noise * 1664525u + 1013904223u;
        int32_t e = (static_cast<int32_t>(noise >> 20) - 2048) / 4;
        if (phase == 0) e += 6000;
        phase = phase + 1 >= period ? 0 : phase + 1;
        // y = e + 1.6 y1 - 0.8 y2;  z = y + 1.0 z1 - 0.6 z2 (Q10)
        const int32_t y = e + (1638 * y1 - 819 * y2) / 1024;
        const int32_t z = y / 4 + (1024 * z1 - 614 * z2) / 1024;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        out[static_cast<size_t>(i)] = static_cast<int16_t>(z > 32767 ? 32767 : (z < -32768 ? -32768 : z));
    }
    return out;
}

// Packets of the encoder's packet API for pcm, whole packets at a time.
std::vector<Bytes> encode(const brindle::EncoderControl& settings, const std::vector<int16_t>& pcm) {
    auto state = std::make_unique<brindle::EncoderState>();
    brindle::EncoderControl init;
    brindle::encoder_init(*state, init);
    std::vector<Bytes> packets;
    const auto step = static_cast<size_t>(settings.packet_samples);
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        uint8_t buf[1024];
        int16_t n = 1024;
        const int32_t status =
            brindle::encode_packet(*state, settings, pcm.data() + at, static_cast<int16_t>(step), buf, n);
        if (status == 0 && n > 0) packets.emplace_back(buf, buf + n);
    }
    return packets;
}

brindle::EncoderControl settings(int32_t rate, int32_t cap, int32_t ms, int32_t bps, int32_t loss, int32_t cx,
                                 int32_t fec, int32_t dtx) {
    brindle::EncoderControl c;
    c.caller_rate_hz = rate;
    c.internal_rate_cap_hz = cap;
    c.packet_samples = rate * ms / 1000;
    c.target_bit_rate = bps;
    c.expected_loss_percent = loss;
    c.complexity = cx;
    c.redundancy_switch = fec;
    c.dtx_switch = dtx;
    return c;
}

// A voice message as the codec object writes it.
Bytes record_message(int32_t rate, const std::vector<int16_t>& pcm) {
    IBrindleCodec* codec = CreateBrindleCodec();
    codec->Init(rate);
    Bytes out(pcm.size() * 2 + 4096);
    int32_t written = 0;
    codec->Encode(pcm.data(), static_cast<int32_t>(pcm.size() * 2), out.data(), &written, rate, 1);
    codec->Uninit();
    codec->Release();
    out.resize(static_cast<size_t>(written));
    return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void put16(Bytes& to, int32_t v) {
    to.push_back(static_cast<uint8_t>(v & 0xFF));
    to.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Caller-rate selectors of fuzz/caller_rate.h.
uint8_t rate_selector(int32_t rate) {
    constexpr int32_t rates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000, 11025, 22050};
    for (uint8_t i = 0; i < 9; ++i) {
        if (rates[i] == rate) return i;
    }
    return 0;
}

// decoder_packet: a packet with a one-byte (short) or two-byte length.
void add_packet(Bytes& in, const Bytes& packet, uint8_t flags = 0) {
    if (packet.size() < 256) {
        in.push_back(flags);
        in.push_back(static_cast<uint8_t>(packet.size()));
    } else {
        in.push_back(static_cast<uint8_t>(flags | 1));
        put16(in, static_cast<int32_t>(packet.size()));
    }
    append(in, packet);
}

// A voice message as the C interface's message writer writes it.
Bytes write_message(int32_t rate, const BrindleEncoderSettings& s, const std::vector<int16_t>& pcm) {
    BrindleMessageWriter* w = brindle_message_writer_create(rate, &s, nullptr);
    Bytes out(static_cast<size_t>(brindle_message_write_bound(w, static_cast<int32_t>(pcm.size()))));
    int32_t n = brindle_message_write(w, pcm.data(), static_cast<int32_t>(pcm.size()), out.data(),
                                      static_cast<int32_t>(out.size()));
    Bytes tail(static_cast<size_t>(brindle_message_write_bound(w, 0)));
    const int32_t m = brindle_message_finish(w, tail.data(), static_cast<int32_t>(tail.size()));
    brindle_message_writer_destroy(w);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    tail.resize(static_cast<size_t>(m < 0 ? 0 : m));
    append(out, tail);
    return out;
}

// c_message: reader rate, piece size and room, then the stream.
Bytes message_input(int32_t read_rate, int32_t piece, int32_t room, const Bytes& stream) {
    Bytes in;
    put16(in, read_rate - 8000);
    in.push_back(static_cast<uint8_t>(piece - 1));
    in.push_back(static_cast<uint8_t>(room - 1));
    append(in, stream);
    return in;
}

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%s/%s: %zu bytes\n", dir.string().c_str(), name.c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];

    // decoder_packet
    {
        const auto wb = encode(settings(16000, 16000, 20, 20000, 0, 1, 0, 0), voiced_signal(16000, 200, 60, 1));
        Bytes in{rate_selector(16000)};
        for (const auto& p : wb) add_packet(in, p);
        write(root / "decoder_packet", "seed-wideband-16k", in);

        // The same packets at caller rates off the 100 Hz grid: 22050, then
        // 11025 from the fifth packet on (220 or 221 samples per frame).
        in = {rate_selector(22050)};
        for (size_t i = 0; i < wb.size(); ++i) {
            if (i == 4) {
                in.push_back(4);
                in.push_back(static_cast<uint8_t>(wb[i].size()));
                in.push_back(rate_selector(11025));
                append(in, wb[i]);
            } else {
                add_packet(in, wb[i]);
            }
        }
        write(root / "decoder_packet", "seed-wideband-at-22050-then-11025", in);

        // Narrowband at a caller rate of 44100, with a loss, an empty packet
        // and a damaged one in the middle.
        const auto nb = encode(settings(8000, 8000, 20, 8000, 0, 1, 0, 0), voiced_signal(8000, 160, 50, 2));
        in = {rate_selector(44100)};
        for (size_t i = 0; i < nb.size(); ++i) {
            if (i == 3) in.push_back(2);     // lost
            if (i == 5) add_packet(in, {});  // empty payload
            Bytes p = nb[i];
            if (i == 6) p.resize(p.size() / 2);  // cut short
            add_packet(in, p);
        }
        write(root / "decoder_packet", "seed-narrowband-44100-losses", in);

        // 60 ms packets with in-band redundancy from 48 kHz input at 24 kHz;
        // the second packet is sent on while frames are pending, the third
        // switches the caller rate.
        const auto sw = encode(settings(48000, 24000, 60, 40000, 20, 2, 1, 0), voiced_signal(48000, 300, 70, 3));
        in = {rate_selector(48000)};
        for (size_t i = 0; i < sw.size(); ++i) {
            if (i == 1) {
                add_packet(in, sw[i], 8);
            } else if (i == 2) {
                in.push_back(4);
                in.push_back(static_cast<uint8_t>(sw[i].size() & 0xFF));
                in.push_back(rate_selector(12000));
                append(in, Bytes(sw[i].begin(), sw[i].begin() + (sw[i].size() & 0xFF)));
            } else {
                add_packet(in, sw[i]);
            }
        }
        write(root / "decoder_packet", "seed-multiframe-fec-48k", in);

        // An over-long payload, then noise.
        in = {rate_selector(8000), 1, 0x10, 0x04};
        for (int32_t i = 0; i < 0x410; ++i) in.push_back(static_cast<uint8_t>(i * 37 + 11));
        add_packet(in, {0xFF, 0xFF, 0xFF, 0x00, 0x80});
        write(root / "decoder_packet", "seed-overlong-and-noise", in);
    }

    // codec_object: operation sequences on two or three objects (see the
    // target's header). op(o, object, selector) is the operation byte.
    {
        auto op = [](uint8_t operation, uint8_t object, uint8_t selector) {
            return static_cast<uint8_t>(operation | (object << 3) | (selector << 5));
        };
        enum : uint8_t { INIT, UNINIT, SET_TYPE, ENCODE, FRAME_COUNT, SET_DATA, DECODE, RELEASE };
        constexpr uint8_t SILENCE = 0, NOISE = 1, WITH_FACTOR = 4, LAST_ENCODED = 1;
        auto decode = [&](Bytes& in, uint8_t object, int32_t threshold) {
            in.push_back(op(DECODE, object, 0));
            put16(in, threshold);
        };
        auto stream_op = [&](Bytes& in, uint8_t object, const Bytes& stream) {
            Bytes s = stream;
            s.resize(std::min<size_t>(s.size() & ~size_t{1}, 510));
            in.insert(in.end(), {op(SET_DATA, object, 0), static_cast<uint8_t>(s.size() / 2)});
            append(in, s);
        };
        // Whole records of a message that fit in `limit` bytes.
        auto first_records = [](const Bytes& message, size_t limit) {
            size_t pos = 0;
            while (pos + 2 <= message.size()) {
                const size_t n = static_cast<size_t>(message[pos] | (message[pos + 1] << 8));
                if (pos + 2 + n > limit) break;
                pos += 2 + n;
            }
            return Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(pos));
        };

        // Record noise on one object, play it back on another, then silence.
        Bytes in{0};
        in.insert(in.end(), {op(INIT, 0, 0), rate_selector(16000)});
        in.insert(in.end(), {op(ENCODE, 0, NOISE), 80, rate_selector(16000), 100});
        in.insert(in.end(), {op(SET_DATA, 1, LAST_ENCODED), op(INIT, 1, 0), rate_selector(16000)});
        for (int32_t i = 0; i < 3; ++i) decode(in, 1, 1);
        in.push_back(op(FRAME_COUNT, 0, 0));
        in.insert(in.end(), {op(ENCODE, 0, SILENCE), 40, rate_selector(16000)});
        in.insert(in.end(), {op(UNINIT, 0, 0), op(UNINIT, 1, 0), op(RELEASE, 0, 0)});
        write(root / "codec_object", "seed-record-then-play-16k", in);

        // A real message, read in pieces, with thresholds of 0 and below.
        const Bytes wb = first_records(record_message(16000, voiced_signal(16000, 300, 60, 4)), 220);
        in = {0, op(INIT, 0, 0), rate_selector(16000)};
        stream_op(in, 0, wb);
        decode(in, 0, 640);
        decode(in, 0, 0);
        decode(in, 0, 0xFF05);
        decode(in, 0, 1300);
        decode(in, 0, 4000);
        decode(in, 0, 4000);
        in.insert(in.end(), {op(UNINIT, 0, 0)});
        write(root / "codec_object", "seed-message-16k", in);

        // Bad records: a negative length with zeros behind it, then one
        // above 1024, then one cut short.
        in = {0, op(INIT, 0, 0), rate_selector(8000)};
        stream_op(in, 0, {0, 0, 0xFF, 0xFF, 0, 0, 0, 0});
        for (int32_t i = 0; i < 3; ++i) decode(in, 0, 1);
        Bytes over_long{0, 0, 0x4C, 0x04};
        over_long.resize(40, 0);
        stream_op(in, 0, over_long);
        for (int32_t i = 0; i < 3; ++i) decode(in, 0, 1);
        stream_op(in, 0, {0, 0, 100, 0, 0, 0, 0, 0, 0, 0});
        for (int32_t i = 0; i < 3; ++i) decode(in, 0, 1);
        write(root / "codec_object", "seed-bad-records", in);

        // Openings of three objects paired every wrong way: a type change
        // between Init and Uninit, Uninit without Init, a type-7 Init,
        // Release without Uninit, Init and Uninit twice; a short chunk at
        // 8000 Hz on a 48000 Hz opening.
        in = {1};
        in.insert(in.end(), {op(INIT, 0, 0), rate_selector(8000), op(SET_TYPE, 0, 0), 1, op(UNINIT, 0, 0)});
        in.insert(in.end(), {op(UNINIT, 2, 0), op(INIT, 1, 0), rate_selector(48000)});
        in.insert(in.end(), {op(SET_TYPE, 2, 0), 7, op(INIT, 2, 0), rate_selector(48000), op(SET_TYPE, 2, 0), 5});
        in.insert(in.end(), {op(UNINIT, 2, 0), op(ENCODE, 2, SILENCE), 60, rate_selector(8000)});
        in.insert(in.end(), {op(ENCODE, 1, NOISE), 120, rate_selector(48000), 200});
        in.insert(in.end(), {op(RELEASE, 1, 0), op(INIT, 0, 0), rate_selector(12000), op(INIT, 0, 0),
                             rate_selector(16000), op(UNINIT, 0, 0), op(UNINIT, 0, 0)});
        write(root / "codec_object", "seed-ownership-three-objects", in);

        // Silence on a fresh 48000 Hz opening in chunks shorter than a
        // frame, refused calls (factor -1, factor 0, rate -1) in between.
        in = {0, op(INIT, 0, 0), rate_selector(48000)};
        in.insert(in.end(), {op(ENCODE, 0, SILENCE), 60, rate_selector(8000)});
        in.insert(in.end(), {op(ENCODE, 0, SILENCE | WITH_FACTOR), 40, rate_selector(16000), 0xFF});
        in.insert(in.end(), {op(ENCODE, 0, SILENCE | WITH_FACTOR), 40, rate_selector(16000), 0});
        in.insert(in.end(), {op(ENCODE, 0, SILENCE), 40, 0xF9});
        in.insert(in.end(), {op(SET_DATA, 0, LAST_ENCODED)});
        decode(in, 0, 2000);
        in.insert(in.end(), {op(FRAME_COUNT, 0, 0), op(RELEASE, 0, 0)});
        write(root / "codec_object", "seed-silence-short-chunks-48k", in);

        // Records of several frames (40 ms packets at 24 kHz) read at 44100 Hz.
        const auto big = encode(settings(24000, 24000, 40, 24000, 0, 1, 0, 0), voiced_signal(24000, 120, 70, 7));
        Bytes stream;
        for (const auto& p : big) {
            put16(stream, static_cast<int32_t>(p.size()));
            append(stream, p);
        }
        in = {0, op(INIT, 1, 0), rate_selector(44100)};
        stream_op(in, 1, first_records(stream, 230));
        decode(in, 1, 1);
        decode(in, 1, 4000);
        decode(in, 1, 4000);
        write(root / "codec_object", "seed-multiframe-records-24k", in);
    }

    // encoder_packet: settings selectors, then calls (see the target).
    {
        auto block = [](int32_t rate, int32_t cap, int32_t ms, int32_t bps, int32_t loss, int32_t cx, int32_t fec,
                        int32_t dtx) {
            constexpr int32_t rates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
            uint8_t r = 0;
            for (uint8_t i = 0; i < 7; ++i) {
                if (rates[i] == rate) r = i;
            }
            return Bytes{r,
                         static_cast<uint8_t>(cap == 24000 ? 3 : cap / 4000 - 2),
                         static_cast<uint8_t>(ms / 20 - 1),
                         static_cast<uint8_t>((bps - 5000) / 400),
                         static_cast<uint8_t>(loss),
                         static_cast<uint8_t>(cx),
                         static_cast<uint8_t>(fec),
                         static_cast<uint8_t>(dtx << 1)};
        };
        // Voiced synthetic calls of one whole packet each.
        Bytes in = block(16000, 16000, 20, 20000, 0, 1, 0, 0);
        for (int32_t i = 0; i < 10; ++i) {
            in.push_back(0x16);  // whole packet, synthetic
            in.push_back(static_cast<uint8_t>(60 + 3 * i));
            in.push_back(40);
            in.push_back(0);
        }
        write(root / "encoder_packet", "seed-voiced-16k", in);

        // 24 kHz, 60 ms packets, redundancy on, complexity 2, fed in 10 ms
        // blocks of raw PCM.
        in = block(24000, 24000, 60, 40000, 20, 2, 1, 0);
        const auto pcm = voiced_signal(24000, 70, 80, 8);
        for (size_t at = 0; at + 240 <= pcm.size(); at += 240) {
            in.push_back(0x01);
            for (size_t i = 0; i < 240; ++i) put16(in, pcm[at + i]);
        }
        write(root / "encoder_packet", "seed-raw-24k-fec", in);

        // DTX at 8 kHz: six frames of silence (a square wave of amplitude 0),
        // then a square wave, then a settings change to 12 kHz at 44.1 kHz;
        // a long sequence (the first header's top bit).
        in = block(8000, 8000, 20, 8000, 0, 0, 0, 1);
        for (int32_t i = 0; i < 6; ++i) {
            in.insert(in.end(), {static_cast<uint8_t>(i == 0 ? 0x96 : 0x16), 10, 0, 1});
        }
        in.insert(in.end(), {0x12, 90, 120, 1, 0x12, 90, 120, 1});
        in.push_back(0x1E);
        append(in, block(44100, 12000, 40, 15000, 5, 2, 0, 0));
        in.insert(in.end(), {100, 200, 0});
        in.insert(in.end(), {0x16, 100, 255, 3, 0x16, 100, 80, 0});
        write(root / "encoder_packet", "seed-dtx-then-switch", in);

        // Invalid settings, a tiny room and a raw negative sample count.
        in = {0xF0, 0x7F, 0x3E, 0, 0, 1, 2, 0x3F, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0};
        in.insert(in.end(), {0x12, 60, 60, 0});
        in.insert(in.end(), {0x08, 2, 3, 4, 0, 0xF0, 0x40, 0x9C, 0, 0, 0, 0, 0});
        in.insert(in.end(), {0x36, 60, 200, 0, 5});
        in.insert(in.end(), {0x56, 0xFF, 0xFF, 60, 200, 0});
        in.insert(in.end(), {0x16, 60, 200, 0, 0x16, 61, 200, 0});
        write(root / "encoder_packet", "seed-invalid-settings", in);
    }

    // c_message
    {
        BrindleEncoderSettings s;
        brindle_encoder_settings_init(&s);
        const Bytes wb = write_message(16000, s, voiced_signal(16000, 300, 60, 5));
        write(root / "c_message", "seed-message-16k", message_input(16000, 64, 1, wb));

        // 60 ms packets with FEC at 48 kHz, played at 11025 Hz, cut inside
        // the last record.
        s.packet_ms = 60;
        s.bit_rate = 24000;
        s.fec = 1;
        s.expected_loss_percent = 20;
        Bytes fb = write_message(48000, s, voiced_signal(48000, 400, 50, 6));
        fb.resize(fb.size() - 9);
        write(root / "c_message", "seed-fec-48k-at-11025-cut", message_input(11025, 255, 4, fb));

        // DTX at 8 kHz (records of length 0 in the silence), played at 44100.
        brindle_encoder_settings_init(&s);
        s.dtx = 1;
        std::vector<int16_t> pcm = voiced_signal(8000, 200, 70, 7);
        pcm.resize(pcm.size() * 4, 0);
        write(root / "c_message", "seed-dtx-8k-at-44100", message_input(44100, 3, 2, write_message(8000, s, pcm)));

        // A record length above 1024 in the middle, played at 22050.
        Bytes bad = wb;
        size_t at = 0;
        for (int32_t k = 0; k < 6 && at + 2 < bad.size(); ++k)
            at += 2 + static_cast<size_t>(bad[at] | (bad[at + 1] << 8));
        bad[at + 1] = 0x7F;
        write(root / "c_message", "seed-damaged-at-22050", message_input(22050, 17, 1, bad));
    }
    return 0;
}
