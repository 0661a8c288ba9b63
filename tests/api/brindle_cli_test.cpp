// The brindle command-line tool, run as a program: round trips through WAV
// files, mixing down, and one clear message with a non-zero status for
// every kind of bad input, without touching the input or leaving output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/voice_message_stream.h"
#include "support/speech_like_signal.h"

namespace brindle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Wav {
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
void put16(Bytes& b, uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
uint32_t get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t get16(const Bytes& b, size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); }

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void write_wav(const fs::path& p, const Wav& w) {
    const auto data_bytes = static_cast<uint32_t>(2 * w.samples.size());
    const auto channels = static_cast<uint32_t>(w.channels);
    Bytes b{'R', 'I', 'F', 'F'};
    put32(b, 36 + data_bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, channels);
    put32(b, static_cast<uint32_t>(w.rate));
    put32(b, static_cast<uint32_t>(w.rate) * 2 * channels);
    put16(b, 2 * channels);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data_bytes);
    for (int16_t s : w.samples) put16(b, static_cast<uint16_t>(s));
    write_file(p, b);
}

// Reads a 16-bit PCM WAV; rate 0 when the file is not one.
Wav read_wav(const fs::path& p) {
    const Bytes b = read_file(p);
    Wav w;
    if (b.size() < 12 || get32(b, 0) != 0x46464952u || get32(b, 8) != 0x45564157u) return w;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t id = get32(b, at);
        const uint32_t size = get32(b, at + 4);
        if (id == 0x20746d66u) {  // "fmt "
            w.channels = static_cast<int32_t>(get16(b, at + 10));
            w.rate = static_cast<int32_t>(get32(b, at + 12));
        } else if (id == 0x61746164u) {  // "data"
            for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < b.size(); i += 2) {
                w.samples.push_back(static_cast<int16_t>(get16(b, i)));
            }
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

std::vector<int16_t> speech(int32_t rate, int32_t ms) {
    SpeechLikeParams p;
    p.length = static_cast<int32_t>(int64_t{rate} * ms / 1000);
    p.pitch_period = rate / 130;
    return speech_like_signal(p);
}

struct ToolRun {
    int status = -1;
    std::string err;
};

class BrindleCli : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef BRINDLE_CLI_PATH
        GTEST_SKIP() << "the brindle tool is not built";
#else
        dir_ = fs::temp_directory_path() /
               ("brindle-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
#endif
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    ToolRun run(const std::string& args) const {
        ToolRun r;
#ifdef BRINDLE_CLI_PATH
        const fs::path err = dir_ / "stderr.txt";
        const std::string cmd = std::string("'") + BRINDLE_CLI_PATH + "' " + args + " >/dev/null 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const Bytes text = read_file(err);
        r.err.assign(text.begin(), text.end());
#else
        (void)args;
#endif
        return r;
    }

    fs::path dir_;
};

int32_t records_in(const Bytes& stream) {
    const StreamLayout layout = check_stream_layout(stream.data(), static_cast<int64_t>(stream.size()));
    return layout.valid ? layout.records : -1;
}

TEST_F(BrindleCli, EncodeThenDecodeGivesOneFrameOfPcmPerTwentyMilliseconds) {
    // 510 ms: the last 10 ms are completed with silence and coded too.
    write_wav(path("in.wav"), {16000, 1, speech(16000, 510)});
    const ToolRun enc = run("encode '" + path("in.wav").string() + "' '" + path("out.bvm").string() + "'");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(records_in(read_file(path("out.bvm"))), 26);

    const ToolRun dec = run("decode '" + path("out.bvm").string() + "' '" + path("back.wav").string() + "'");
    ASSERT_EQ(dec.status, 0) << dec.err;
    const Wav back = read_wav(path("back.wav"));
    EXPECT_EQ(back.rate, 16000);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.samples.size(), 26u * 320u);

    const ToolRun low = run("decode --rate 8000 '" + path("out.bvm").string() + "' '" + path("low.wav").string() + "'");
    ASSERT_EQ(low.status, 0) << low.err;
    const Wav narrow = read_wav(path("low.wav"));
    EXPECT_EQ(narrow.rate, 8000);
    EXPECT_EQ(narrow.samples.size(), 26u * 160u);
}

TEST_F(BrindleCli, StereoIsMixedDownToTheMeanOfItsChannels) {
    const std::vector<int16_t> mono = speech(16000, 200);
    Wav stereo{16000, 2, {}};
    for (int16_t s : mono) {
        stereo.samples.push_back(static_cast<int16_t>(s / 2));
        stereo.samples.push_back(static_cast<int16_t>(s - s / 2));
    }
    Wav mean{16000, 1, {}};
    for (size_t i = 0; i < mono.size(); ++i) {
        mean.samples.push_back(static_cast<int16_t>((stereo.samples[2 * i] + stereo.samples[2 * i + 1]) / 2));
    }
    write_wav(path("stereo.wav"), stereo);
    write_wav(path("mean.wav"), mean);
    const ToolRun s = run("encode '" + path("stereo.wav").string() + "' '" + path("stereo.bvm").string() + "'");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find("mixed down"), std::string::npos) << s.err;
    ASSERT_EQ(run("encode '" + path("mean.wav").string() + "' '" + path("mean.bvm").string() + "'").status, 0);
    EXPECT_EQ(read_file(path("stereo.bvm")), read_file(path("mean.bvm")));
}

// A fresh process opening at 12000 Hz must still produce a stream.
TEST_F(BrindleCli, TwelveKilohertzInputIsCoded) {
    write_wav(path("in.wav"), {12000, 1, speech(12000, 200)});
    const ToolRun enc = run("encode '" + path("in.wav").string() + "' '" + path("out.bvm").string() + "'");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(records_in(read_file(path("out.bvm"))), 10);
}

struct BadInput {
    const char* name;
    std::string args;     // %IN% and %OUT% are replaced by paths in the case directory
    int status;
    const char* message;  // part of the one line on stderr
};

TEST_F(BrindleCli, BadInputGetsOneMessageAndNoOutput) {
    write_wav(path("good.wav"), {16000, 1, speech(16000, 100)});
    write_wav(path("rate.wav"), {22050, 1, speech(22050, 100)});
    write_file(path("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    write_file(path("empty.bvm"), Bytes{});
    ASSERT_EQ(run("encode '" + path("good.wav").string() + "' '" + path("good.bvm").string() + "'").status, 0);
    Bytes truncated = read_file(path("good.bvm"));
    truncated.pop_back();
    write_file(path("truncated.bvm"), truncated);

    const std::string in = "'" + dir_.string() + "/";
    const BadInput cases[] = {
        {"missing input", "encode " + in + "missing.wav' " + in + "out'", 1, "no such file"},
        {"not audio", "encode " + in + "text.wav' " + in + "out'", 1, "not an audio file"},
        {"rate the encoder refuses", "encode " + in + "rate.wav' " + in + "out'", 1, "sample rate 22050"},
        {"voice message given to encode", "encode " + in + "good.bvm' " + in + "out'", 1, "not an audio file"},
        {"audio given to decode", "decode " + in + "good.wav' " + in + "out'", 1, "not a valid voice message"},
        {"truncated stream", "decode " + in + "truncated.bvm' " + in + "out'", 1, "not a valid voice message"},
        {"empty stream", "decode " + in + "empty.bvm' " + in + "out'", 1, "empty"},
        {"missing stream", "decode " + in + "missing.bvm' " + in + "out'", 1, "no such file"},
        {"decode rate too low", "decode " + in + "good.bvm' " + in + "out' --rate 7999", 2, "--rate"},
        {"decode rate not a number", "decode " + in + "good.bvm' " + in + "out' --rate=fast", 2, "--rate"},
        {"unknown command", "play " + in + "good.bvm'", 2, "usage"},
        {"missing argument", "encode " + in + "good.wav'", 2, "usage"},
    };
    for (const BadInput& k : cases) {
        SCOPED_TRACE(k.name);
        const ToolRun r = run(k.args);
        EXPECT_EQ(r.status, k.status);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        if (k.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_FALSE(fs::exists(path("out")));
        EXPECT_FALSE(fs::exists(path("out.brindle-tmp")));
    }
}

TEST_F(BrindleCli, NeverWritesOverItsInput) {
    write_wav(path("in.wav"), {16000, 1, speech(16000, 100)});
    ASSERT_EQ(run("encode '" + path("in.wav").string() + "' '" + path("in.bvm").string() + "'").status, 0);
    const Bytes wav = read_file(path("in.wav"));
    const Bytes bvm = read_file(path("in.bvm"));
    const ToolRun enc = run("encode '" + path("in.wav").string() + "' '" + dir_.string() + "/./in.wav'");
    EXPECT_EQ(enc.status, 1);
    EXPECT_NE(enc.err.find("input"), std::string::npos) << enc.err;
    const ToolRun dec = run("decode '" + path("in.bvm").string() + "' '" + path("in.bvm").string() + "'");
    EXPECT_EQ(dec.status, 1);
    EXPECT_EQ(read_file(path("in.wav")), wav);
    EXPECT_EQ(read_file(path("in.bvm")), bvm);
}

}  // namespace
}  // namespace brindle::test
