// The brindle tool, run as a program: a table of command lines, each with
// its input files, its command, the status it must end with and a check of
// what it wrote. The cases cover every sample format libsndfile reads,
// standard input and output, pipes, devices, symlinks, a full disk,
// damaged and hostile streams, resampling, the settings, the messages and
// `info`. Apart from the table: the voice-message settings against the
// codec object, byte for byte, and memory that does not grow with the
// length of a message.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/brindle_codec.h"
#include "support/speech_like_signal.h"

namespace brindle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Leaks of the libraries the tool uses, for LeakSanitizer in the sanitize build.
const char* const LSAN_SUPPRESSIONS = BRINDLE_SOURCE_DIR "/tests/api/brindle_cli_lsan.supp";

#ifdef BRINDLE_CLI_PATH
// The build supplies the path of the tool as a macro. Where it does not, TOOL is null and the
// SetUp of both fixtures skips, and gtest does not run the body of a test skipped there. Helpers
// such as run_in and peak_kib_of therefore use TOOL without checking it.
const char* const TOOL = BRINDLE_CLI_PATH;
#else
const char* const TOOL = nullptr;
#endif

// A file that cannot be opened reads as an empty vector and raises no failure here. An output the
// tool did not write therefore shows up in the caller as a mismatch with a non-empty reference or
// as a failed size check.
Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
std::string read_text(const fs::path& p) {
    const Bytes b = read_file(p);
    return {b.begin(), b.end()};
}
// Replaces what the file held. The stream is closed on return, which flushes it, so a tool started
// afterwards sees all the bytes.
void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<int16_t> speech(int32_t rate, int32_t ms, uint32_t seed = 1) {
    SpeechLikeParams p;
    // The product is formed in 64 bits because the long inputs overflow 32: 48000 Hz for 100000 ms
    // is 4800000000, which after the division gives 4800000 samples and fits again.
    p.length = static_cast<int32_t>(int64_t{rate} * ms / 1000);
    p.pitch_period = rate / 130;
    p.seed = seed;
    return speech_like_signal(p);
}

// Writes mono or interleaved PCM through libsndfile in any format.
void write_audio(const fs::path& p, int32_t rate, int32_t channels, int format, const std::vector<int16_t>& pcm,
                 float gain = 1.0f) {
    // libsndfile takes the rate, channel count and format of a new file from this structure, and
    // the zeroed rest leaves no field undefined.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    // Float files get the samples at their level: full scale is 1.0.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<float> x(pcm.size());
    // Dividing by 32768 maps the 16-bit range to -1.0 up to just below 1.0. A gain of 4 then turns
    // a sample of 12288, which is 0.375, into 1.5, beyond full scale; a floating-point file keeps
    // that value, an integer format could not.
    for (size_t i = 0; i < pcm.size(); ++i) x[i] = gain * static_cast<float>(pcm[i]) / 32768.0f;
    // sf_writef_float counts frames, not samples, so the interleaved size is divided by the
    // channels: 32000 stereo samples are 16000 frames. An empty signal writes 0 frames and still
    // passes, which is how empty.wav comes to be a valid file without samples.
    ASSERT_EQ(sf_writef_float(f, x.data(), static_cast<sf_count_t>(pcm.size() / static_cast<size_t>(channels))),
              static_cast<sf_count_t>(pcm.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

struct Audio {
    // Stays false when libsndfile could not open the file, which tells an unreadable file from a
    // readable one without samples; both leave the vector empty.
    bool ok = false;
    int format = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples;
    // Level relative to full scale, taken over the samples of all channels together. No samples
    // give 0.0 instead of a division by zero, so an empty decode counts as silence in the level
    // checks.
    double rms() const {
        double s = 0;
        for (int16_t v : samples) s += static_cast<double>(v) * v;
        return samples.empty() ? 0.0 : std::sqrt(s / static_cast<double>(samples.size())) / 32768.0;
    }
};

Audio read_audio(const fs::path& p) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr) return a;
    a.ok = true;
    a.format = info.format;
    a.rate = info.samplerate;
    a.channels = info.channels;
    // sf_read_short counts single samples and wants a multiple of the channel count; 4096 suits
    // the mono and stereo files used here. It converts every format to 16 bits, which makes files
    // of different formats comparable sample by sample.
    std::vector<int16_t> block(4096);
    // Reads until nothing more comes instead of relying on the frame count in the header, because
    // a WAV written to a pipe cannot have its sizes filled in afterwards.
    for (;;) {
        const sf_count_t n = sf_read_short(f, block.data(), static_cast<sf_count_t>(block.size()));
        if (n <= 0) break;
        a.samples.insert(a.samples.end(), block.begin(), block.begin() + n);
    }
    sf_close(f);
    return a;
}

// Records of a stream: -1 when it does not tile exactly.
int64_t records_in(const Bytes& s) {
    int64_t records = 0;
    size_t at = 0;
    while (at + 2 <= s.size()) {
        // The two length bytes are joined low byte first and then read as signed, so 0x8000 and
        // above turn negative and are refused below. The bytes 0xFF 0x7F give 32767, which is
        // positive and is refused only because the stream is shorter than that.
        const auto n = static_cast<int16_t>(static_cast<uint16_t>(s[at] | (s[at + 1] << 8)));
        if (n < 0 || at + 2 + static_cast<size_t>(n) > s.size()) return -1;
        at += 2 + static_cast<size_t>(n);
        ++records;
    }
    // A single byte left over ends the loop without forming a length, and at then differs from the
    // size, giving -1. An empty stream tiles trivially and gives 0, so callers that want real
    // content compare with 0 as well.
    return at == s.size() ? records : -1;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    // Nothing is special to the shell within single quotes except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct ToolRun {
    // Keeps -1 unless the shell ended by itself, and no case of the table expects that value.
    int status = -1;
    std::string out;  // stdout
    std::string err;  // stderr
    fs::path dir;
    fs::path file(const std::string& name) const { return dir / name; }
    // Counts newlines, so a last line without one is not counted; the checks for one error line
    // thus also require that the message is terminated.
    int64_t lines_of_err() const { return std::count(err.begin(), err.end(), '\n'); }
};

// Runs a shell command in `dir`; "brindle" at the start of a command (and
// after "| ", "&& ", "; ") means the tool.
ToolRun run_in(const fs::path& dir, const std::string& command) {
    // Builds one shell script. The tool is wrapped in a function, so the commands can say brindle
    // wherever it was built, with the arguments passed on unchanged. The caller's LSAN_OPTIONS
    // stay in force behind the suppressions. The braces group the whole command under one pair of
    // redirections without a subshell, so an exit inside it sets the status seen below, and the cd
    // makes the relative names of the table refer to dir.
    std::string cmd = "export LSAN_OPTIONS=\"suppressions=" + std::string(LSAN_SUPPRESSIONS) +
                      ":${LSAN_OPTIONS:-}\"; B=" + shell_quote(TOOL) + "; brindle() { \"$B\" \"$@\"; }; cd " +
                      shell_quote(dir.string()) + " && { " + command + "; } >" +
                      shell_quote((dir / ".stdout").string()) + " 2>" + shell_quote((dir / ".stderr").string());
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    // The shell passes on the status of the command it ran last, or of an explicit exit. When a
    // program it runs dies of a signal, the shell turns that into a status above 128, which
    // differs from the 0, 1 and 2 the table expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_text(dir / ".stdout");
    r.err = read_text(dir / ".stderr");
    r.dir = dir;
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return r;
}

// "r22050.wav" and the like.
std::string rate_file(int32_t rate, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "r%d%s", rate, suffix);
    return name;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- Fixtures ----------------------------------------------------------------

// Every case starts in a fresh directory holding these files.
void make_fixtures(const fs::path& d) {
    // One second at 16000 Hz with the default seed. speech_rms is computed from the same call, so
    // the level checks compare against exactly this signal; change the two together.
    const std::vector<int16_t> s16 = speech(16000, 1000);
    write_audio(d / "speech.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, s16);
    const struct {
        const char* name;
        int format;
    } formats[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},     {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},    {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW},
        {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW},     {"speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"speech.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"speech.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const auto& f : formats) write_audio(d / f.name, 16000, 1, f.format, s16);
    for (int32_t rate : {8000, 11025, 22050, 48000, 96000}) {
        write_audio(d / rate_file(rate, ".wav"), rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, speech(rate, 1000));
    }
    // Floating point beyond full scale (peaks near 1.5).
    write_audio(d / "loud.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, s16, 4.0f);
    std::vector<int16_t> stereo;
    // Both channels carry the same samples, so mixing them down must give back the mono signal
    // exactly. That is what lets StereoIsMixedDownWithAWarning demand a stream identical to the
    // one from speech.wav.
    for (int16_t v : s16) stereo.insert(stereo.end(), {v, v});
    write_audio(d / "stereo.wav", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, stereo);
    write_audio(d / "silence.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<int16_t>(32000, 0));
    write_audio(d / "empty.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {});
    write_file(d / "text.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    write_file(d / "empty.bvm", Bytes{});
    // A message of the tool's own, and the same cut inside its last record.
    const ToolRun enc = run_in(d, "brindle encode speech.wav speech.bvm");
    // The damaged streams below are cut from this one. A fatal failure leaves this function at
    // once, and since it runs within SetUp, gtest then skips the body of the case.
    ASSERT_EQ(enc.status, 0) << enc.err;
    Bytes bvm = read_file(d / "speech.bvm");
    size_t last = 0;
    // Leaves last at the start of the final record. With packets of 40 and 38 bytes the records
    // start at 0 and 42 and the stream is 82 bytes long: last becomes 0, then 42, and the next
    // position, 82, ends the walk. The cut then keeps 45 bytes.
    for (size_t at = 0; at + 2 <= bvm.size(); at += 2 + static_cast<size_t>(bvm[at] | (bvm[at + 1] << 8))) last = at;
    bvm.resize(last + 3);  // the last record's length and one byte of its packet
    write_file(d / "cut.bvm", bvm);
    // A record length no packet can have (0x7FFF) after the first record.
    Bytes broken = read_file(d / "speech.bvm");
    // The first record is its two length bytes and its packet, so the second starts right behind
    // it. Only the length there is overwritten: the first record stays decodable, and the checks
    // expect exactly its one frame of audio.
    const size_t second = 2 + static_cast<size_t>(broken[0] | (broken[1] << 8));
    broken[second] = 0xFF;
    broken[second + 1] = 0x7F;
    write_file(d / "broken.bvm", broken);
}

// ---- The table -----------------------------------------------------------

struct CliCase {
    // Becomes the last part of the gtest name, so it has to be unique in the table and may hold
    // only letters, digits and underscores.
    const char* name;
    std::string command;
    // The status of the whole shell command, which may run the tool several times and choose its
    // own exit code. Within the table 2 goes with a faulty command line and 1 with a failure over
    // the files; commands that combine two failures use exit 9 when the first was not the expected
    // one.
    int status;
    std::function<void(const ToolRun&)> check;
};

const double speech_rms = [] {
    Audio a;
    a.samples = speech(16000, 1000);
    return a.rms();
}();

// The decoded level of `file` lies within 3 dB of the input's.
void expect_level(const ToolRun& r, const std::string& file) {
    // The tolerance of 3 dB lets the RMS lie between about 0.71 and 1.41 times that of the input,
    // wide enough for a lossy codec and narrow enough to catch a wrong scale. The floor of 1e-9
    // keeps the logarithm finite for a silent decode, which then fails with a readable figure.
    const Audio a = read_audio(r.file(file));
    ASSERT_TRUE(a.ok) << file;
    const double db = 20.0 * std::log10(std::max(a.rms(), 1e-9) / speech_rms);
    EXPECT_NEAR(db, 0.0, 3.0) << file << " decodes at RMS " << a.rms() << ", input " << speech_rms;
}

void expect_one_error_line(const ToolRun& r, const std::string& part) {
    // The text shows that the right error was reported, the count that nothing else was printed
    // with it, such as a second message from a later stage or a summary.
    EXPECT_TRUE(contains(r.err, part)) << r.err;
    EXPECT_EQ(r.lines_of_err(), 1) << r.err;
}

void expect_no_output(const ToolRun& r, const std::string& name) {
    // symlink_status looks at the name itself, so even a dangling link left there counts as
    // output. The loop then looks for temporary files, recognised by .brindle- in their names,
    // which a failed run has to clean up.
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.file(name)))) << name;
    for (const auto& e : fs::directory_iterator(r.dir)) {
        EXPECT_FALSE(contains(e.path().filename().string(), ".brindle-")) << e.path();
    }
}

// Devices are written through nodes of the case's own where mknod works
// (root), so that a tool that replaced its output could not replace the
// system's /dev/null or /dev/full; elsewhere the system's, which a tool
// without root cannot replace.
#define DEVICE(name, numbers)                                                                                        \
    "if mknod " name " c " numbers " 2>/dev/null && : >" name " 2>/dev/null; then dev=" name "; else dev=/dev/" name \
    "; fi; "

// The table is a static inside the function, so it is built at first use and does not depend on
// the order in which globals are initialised. The tests refer to a case by its index here, and a
// new entry is picked up without registering it anywhere else.
const std::vector<CliCase>& cases() {
    static const std::vector<CliCase> table = {
        // Sample formats: every one at its true level (float WAVs were silence).
        {"SampleFormats",
         "for f in u8.wav s24.wav s32.wav f32.wav f64.wav ulaw.wav alaw.wav speech.flac speech.ogg speech.aiff; do "
         "brindle encode -q $f $f.bvm && brindle decode -q $f.bvm $f.back.wav || exit 1; done",
         0,
         [](const ToolRun& r) {
             // The shell loop stops at the first format that fails, so with status 0 each of these
             // files exists. This list has to match the one in the command.
             for (const char* f : {"u8.wav", "s24.wav", "s32.wav", "f32.wav", "f64.wav", "ulaw.wav", "alaw.wav",
                                   "speech.flac", "speech.ogg", "speech.aiff"}) {
                 expect_level(r, std::string(f) + ".back.wav");
             }
         }},
        {"SixteenBitRoundTripKeepsTheLevelAndLength",
         "brindle encode speech.wav out.bvm && brindle decode out.bvm back.wav", 0,
         [](const ToolRun& r) {
             expect_level(r, "back.wav");
             const Audio a = read_audio(r.file("back.wav"));
             EXPECT_EQ(a.rate, 16000);
             EXPECT_EQ(a.channels, 1);
             // The lower bound shows that no input was lost to the codec's delay. The upper one
             // leaves 3200 samples, 200 ms at 16000 Hz, for the flushed tail and the filling of
             // the last packet.
             EXPECT_GE(a.samples.size(), 16000u);  // the whole input, the codec's delay flushed
             EXPECT_LE(a.samples.size(), 16000u + 3200u);
             EXPECT_TRUE(r.out.empty()) << "stdout: " << r.out;
             EXPECT_TRUE(contains(r.err, "kbit/s")) << r.err;  // the summary, on stderr
         }},
        {"FloatBeyondFullScaleIsClippedWithAWarning",
         "brindle encode loud.wav loud.bvm && brindle decode -q loud.bvm loud.back.wav", 0,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "samples beyond full scale were clipped")) << r.err;
             const Audio a = read_audio(r.file("loud.back.wav"));
             // The input was written with a gain of 4, so its RMS is about four times speech_rms
             // before clipping takes some of it away. Twice is a limit that a correctly clipped
             // signal clears with room to spare.
             EXPECT_GT(a.rms(), 2.0 * speech_rms);  // louder, not wrapped to noise or silence
         }},
        {"StereoIsMixedDownWithAWarning", "brindle encode stereo.wav st.bvm && brindle encode -q speech.wav mono.bvm",
         0,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "2 channels mixed down")) << r.err;
             EXPECT_EQ(read_file(r.file("st.bvm")), read_file(r.file("mono.bvm")));
         }},
        // Rates: any input rate, resampled with a warning.
        {"AnyInputRateIsResampled",
         "for r in 8000 11025 22050 48000 96000; do brindle encode r$r.wav r$r.bvm 2>>log || exit 1; d=$r; [ $r -gt "
         "48000 ] && d=48000; brindle decode -q --rate $d r$r.bvm r$r.back.wav || exit 1; done; cat log >&2",
         0,
         [](const ToolRun& r) {
             // The messages come from a log the loop collects and prints at the end. 11025 and
             // 22050 Hz go up to the next rate the codec takes, and 96000 Hz comes down to the
             // highest.
             EXPECT_TRUE(contains(r.err, "resampled from 11025 Hz to 12000 Hz")) << r.err;
             EXPECT_TRUE(contains(r.err, "resampled from 22050 Hz to 24000 Hz")) << r.err;
             EXPECT_TRUE(contains(r.err, "resampled from 96000 Hz to 48000 Hz")) << r.err;
             // 48000 Hz needs no resampling. The word "from" matters, since the message for 96000
             // Hz legitimately contains "to 48000 Hz".
             EXPECT_FALSE(contains(r.err, "from 48000 Hz")) << r.err;
             for (int32_t rate : {8000, 11025, 22050, 48000, 96000}) {
                 SCOPED_TRACE(rate);
                 const Audio a = read_audio(r.file(rate_file(rate, ".back.wav")));
                 ASSERT_TRUE(a.ok);
                 // The command decodes at the input rate but at no more than 48000 Hz, so one
                 // second of the 96000 Hz file comes back as 48000 samples, not 96000.
                 EXPECT_GE(a.samples.size(), static_cast<size_t>(std::min(rate, 48000)));  // a second, all of it
                 // Looser than expect_level, about 10.5 dB down, because resampling and the
                 // different bands change the level; it still rules out silence.
                 EXPECT_GT(a.rms(), 0.3 * speech_rms);
             }
         }},
        // Outputs: standard input and output, devices, pipes, symlinks.
        {"StandardInputAndOutput",
         "brindle encode -q speech.wav file.bvm && brindle encode -q - - <speech.wav >pipe.bvm && cat speech.wav | "
         "brindle encode -q - - | cat >piped.bvm && brindle decode -q file.bvm file.wav && cat file.bvm | brindle "
         "decode -q - - | cat >piped.wav && brindle decode -q - stdin.flac <file.bvm",
         0,
         [](const ToolRun& r) {
             // Encoding has to give the same bytes whether the input is a file that can be
             // repositioned or a pipe that cannot, and whichever of the two the output is.
             EXPECT_EQ(read_file(r.file("pipe.bvm")), read_file(r.file("file.bvm")));
             EXPECT_EQ(read_file(r.file("piped.bvm")), read_file(r.file("file.bvm")));
             const Audio file = read_audio(r.file("file.wav"));
             const Audio piped = read_audio(r.file("piped.wav"));  // a WAV whose sizes say "unknown"
             ASSERT_TRUE(piped.ok);
             EXPECT_EQ(piped.samples, file.samples);
             EXPECT_EQ(read_audio(r.file("stdin.flac")).samples, file.samples);
         }},
        // The /dev/stdout fault: a symlink to /proc/self/fd/1 of the case's own.
        {"DevStdoutStaysASymlink",
         "ln -s /proc/self/fd/1 stdout && brindle encode -q speech.wav stdout >/dev/null && test -L stdout && brindle "
         "encode -q speech.wav stdout | cat >via-link.bvm && brindle encode -q speech.wav direct.bvm",
         0, [](const ToolRun& r) { EXPECT_EQ(read_file(r.file("via-link.bvm")), read_file(r.file("direct.bvm"))); }},
        {"DeviceIsWrittenInPlace",
         DEVICE("null", "1 3") "brindle encode -q speech.wav $dev && test -c $dev && brindle decode -q speech.bvm $dev "
                               "&& test -c $dev",
         0, [](const ToolRun&) {}},
        {"FifoIsWrittenInPlace",
         "mkfifo fifo && { timeout 60 cat fifo >got.bvm & brindle encode -q speech.wav fifo; s=$?; wait; test -p fifo "
         "&& exit $s; }",
         0, [](const ToolRun& r) { EXPECT_EQ(read_file(r.file("got.bvm")), read_file(r.file("speech.bvm"))); }},
        {"SymlinkedOutputWritesItsTarget",
         "echo old >target.bvm && chmod 640 target.bvm && ln -s target.bvm link.bvm && brindle encode -q speech.wav "
         "link.bvm && test -L link.bvm",
         0,
         [](const ToolRun& r) {
             // The link survives according to the test -L in the command, and here its target has
             // the new content. The mode is still the 640 set by chmod, so replacing the content
             // must not reset the permissions.
             EXPECT_EQ(read_file(r.file("target.bvm")), read_file(r.file("speech.bvm")));
             EXPECT_EQ(fs::status(r.file("target.bvm")).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         }},
        {"PlantedTemporaryNameIsNotFollowed",
         "echo victim >victim && ln -s victim out.bvm.brindle-tmp && cp speech.wav out.wav.brindle-tmp && brindle "
         "encode -q speech.wav out.bvm && brindle encode -q out.wav.brindle-tmp out.wav",
         0,
         [](const ToolRun& r) {
             // Two ways in which a predictable temporary name could do harm: one is planted as a
             // link to another file, and one is the input of the second run itself. Both files
             // must keep their content while both encodes succeed.
             EXPECT_EQ(read_text(r.file("victim")), "victim\n");
             EXPECT_EQ(read_file(r.file("out.wav.brindle-tmp")), read_file(r.file("speech.wav")));
             EXPECT_EQ(read_file(r.file("out.bvm")), read_file(r.file("speech.bvm")));
         }},
        {"SelfReferentialSymlinkInputIsAnError", "ln -s loop.wav loop.wav && brindle encode loop.wav out.bvm", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "loop.wav: Too many levels of symbolic links");
             expect_no_output(r, "out.bvm");
         }},
        {"SelfReferentialSymlinkOutputIsAnError", "ln -s loop.bvm loop.bvm && brindle encode speech.wav loop.bvm", 1,
         [](const ToolRun& r) { expect_one_error_line(r, "Too many levels of symbolic links"); }},
        {"SymlinkLoopGivenToDecodeAndInfo",
         "ln -s l.bvm l.bvm; brindle decode l.bvm out.wav; s=$?; brindle info l.bvm; i=$?; test $s = 1 && exit $i; "
         "exit 9",
         1, [](const ToolRun& r) { EXPECT_EQ(r.lines_of_err(), 2) << r.err; }},
        // Write errors.
        {"FullDeviceIsAnError", DEVICE("full", "1 7") "brindle encode speech.wav $dev; s=$?; test -c $dev && exit $s",
         1, [](const ToolRun& r) { expect_one_error_line(r, "full: No space left on device"); }},
        {"FullDeviceOnDecodeIsAnError",
         DEVICE("full", "1 7") "brindle decode speech.bvm $dev; s=$?; test -c $dev && exit $s", 1,
         [](const ToolRun& r) { expect_one_error_line(r, "No space left on device"); }},
        {"OutputIntoAMissingDirectoryIsAnError", "brindle encode speech.wav no/such/dir.bvm", 1,
         [](const ToolRun& r) { expect_one_error_line(r, "No such file or directory"); }},
        {"NeverWritesOverItsInput",
         "cp speech.wav in.wav && brindle encode in.wav ./in.wav; a=$?; ln -s speech.bvm alias.bvm; brindle decode "
         "speech.bvm alias.bvm; d=$?; test $a = 1 && exit $d; exit 9",
         1,
         [](const ToolRun& r) {
             // The output names the input under another spelling, ./in.wav, and then through a
             // symlink, so comparing the two path strings would not be enough to notice it.
             EXPECT_TRUE(contains(r.err, "is the input")) << r.err;
             EXPECT_EQ(read_file(r.file("in.wav")), read_file(r.file("speech.wav")));
             EXPECT_EQ(records_in(read_file(r.file("speech.bvm"))), records_in(read_file(r.file("alias.bvm"))));
             // A truncated file would count 0 records and a damaged one -1, so a positive count
             // shows that speech.bvm was left whole.
             EXPECT_GT(records_in(read_file(r.file("speech.bvm"))), 0);
         }},
        // Bad input: one line, status 1, no output.
        {"MissingInput", "brindle encode missing.wav out.bvm", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "missing.wav: no such file");
             expect_no_output(r, "out.bvm");
         }},
        {"NotAudio", "brindle encode text.wav out.bvm", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "not an audio file");
             expect_no_output(r, "out.bvm");
         }},
        {"VoiceMessageGivenToEncode", "brindle encode speech.bvm out.bvm", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "not an audio file");
             expect_no_output(r, "out.bvm");
         }},
        {"NoSamples", "brindle encode empty.wav out.bvm", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "contains no samples");
             expect_no_output(r, "out.bvm");
         }},
        {"AudioGivenToDecode", "brindle decode speech.wav out.wav", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "not a valid voice message");
             expect_no_output(r, "out.wav");
         }},
        {"EmptyStream", "brindle decode empty.bvm out.wav", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "is empty");
             expect_no_output(r, "out.wav");
         }},
        {"DirectoryAsInput", "mkdir d && brindle decode d out.wav", 1,
         [](const ToolRun& r) { expect_one_error_line(r, "is a directory"); }},
        // Damage: every complete record decoded, where it starts reported.
        {"CutStreamDecodesEveryCompleteRecord",
         "brindle decode cut.bvm cut.wav && brindle decode -q speech.bvm whole.wav", 0,
         [](const ToolRun& r) {
             const int64_t records = records_in(read_file(r.file("speech.bvm")));
             const Bytes cut = read_file(r.file("cut.bvm"));
             // Records are numbered from 1 and the cut lies in the last one, so the number
             // reported equals the count of the undamaged stream: of 50 records, 49 are complete
             // and record 50 is the damaged one.
             EXPECT_TRUE(contains(r.err, "damaged stream: record " + std::to_string(records) + " at byte ")) << r.err;
             EXPECT_TRUE(contains(r.err, "cut short")) << r.err;
             const Audio a = read_audio(r.file("cut.wav"));
             const Audio whole = read_audio(r.file("whole.wav"));
             ASSERT_TRUE(a.ok);
             const size_t frame = 320;
             // Just one frame may be lost, 320 samples or 20 ms at 16000 Hz. Together with the
             // comparison below, this shows that the damage does not alter anything decoded before
             // it.
             EXPECT_EQ(a.samples.size(), whole.samples.size() - frame);
             EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), whole.samples.begin()));
         }},
        {"StrictMakesDamageAnError", "echo old >out.wav && brindle decode --strict cut.bvm out.wav", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "damaged stream");
             // With --strict the damage is found only after some records could have been decoded,
             // yet the earlier file has to stay as it was; the newline comes from echo.
             EXPECT_EQ(read_text(r.file("out.wav")), "old\n");
         }},
        {"BrokenLengthIsReportedWithItsOffset",
         "brindle decode broken.bvm out.wav && brindle info broken.bvm >info.txt", 0,
         [](const ToolRun& r) {
             const Bytes s = read_file(r.file("speech.bvm"));
             // The offset of the second record, worked out from the first length: a first packet
             // of 40 bytes gives "record 2 at byte 42".
             const std::string at = "record 2 at byte " + std::to_string(2 + (s[0] | (s[1] << 8)));
             // The decode contributes its summary and a damage report, the info run only a report,
             // because its normal output goes to info.txt.
             EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;  // summary + two reports
             EXPECT_TRUE(contains(r.err, at + " is broken")) << r.err;
             EXPECT_EQ(read_audio(r.file("out.wav")).samples.size(), 320u);
         }},
        // Options and messages.
        {"HelpForTheToolAndEachCommand",
         "brindle --help && brindle -h && brindle encode --help && brindle decode -h && brindle info --help", 0,
         [](const ToolRun& r) {
             for (const char* part : {"usage: brindle encode", "--bitrate", "--complexity", "--max-rate",
                                      "--internal-rate", "--packet-ms", "--fec", "--loss", "--dtx", "--voice-message",
                                      "--rate", "--strict", "--frames", "--json", "--plot", "--quiet", "--verbose"}) {
                 EXPECT_TRUE(contains(r.out, part)) << part;
             }
             EXPECT_TRUE(r.err.empty()) << r.err;
         }},
        {"VersionForTheToolAndEachCommand", "brindle --version && brindle encode --version && brindle info --version",
         0,
         [](const ToolRun& r) {
             EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
             EXPECT_TRUE(contains(r.out, "brindle 0.")) << r.out;
             EXPECT_TRUE(contains(r.out, "libsndfile")) << r.out;
         }},
        {"QuietPrintsNothingAndVerboseMore",
         "brindle encode -q stereo.wav a.bvm 2>q.txt && brindle encode -v speech.wav b.bvm", 0,
         [](const ToolRun& r) {
             // stereo.wav is used because it would normally cause the mixdown warning, so the
             // empty file shows that -q silences warnings as well as the summary.
             EXPECT_EQ(read_text(r.file("q.txt")), "");
             EXPECT_TRUE(contains(r.err, "settings: 12500 bit/s, complexity 2")) << r.err;
             EXPECT_TRUE(contains(r.err, "kbit/s")) << r.err;
         }},
        {"UnknownOptionIsNamed", "brindle encode --bitrat 9000 speech.wav out.bvm", 2,
         [](const ToolRun& r) { EXPECT_TRUE(contains(r.err, "unknown option '--bitrat'")) << r.err; }},
        {"BadBitRateIsNamed", "brindle encode -b 4000 speech.wav out.bvm", 2,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "--bitrate takes a bit rate from 5000 to 100000 bit/s, not '4000'")) << r.err;
         }},
        {"BadPacketDurationIsNamed", "brindle encode --packet-ms 30 speech.wav out.bvm", 2,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "--packet-ms takes 20, 40, 60, 80 or 100, not '30'")) << r.err;
         }},
        {"MissingValueIsNamed", "brindle decode speech.bvm out.wav --rate", 2,
         [](const ToolRun& r) { EXPECT_TRUE(contains(r.err, "option --rate needs a value")) << r.err; }},
        {"BadDecodeRateIsNamed", "brindle decode --rate=7999 speech.bvm out.wav", 2,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "--rate takes a rate from 8000 to 48000 Hz, not '7999'")) << r.err;
         }},
        {"FlagWithAValueIsRefused", "brindle encode --dtx=1 speech.wav out.bvm", 2,
         [](const ToolRun& r) { EXPECT_TRUE(contains(r.err, "option --dtx takes no value")) << r.err; }},
        {"VoiceMessageTakesNoOtherSetting", "brindle encode --voice-message -b 9000 speech.wav out.bvm", 2,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "--voice-message fixes the settings; --bitrate")) << r.err;
         }},
        {"InternalRateAboveTheBandIsNamed", "brindle encode --internal-rate 24000 --max-rate 16000 speech.wav out.bvm",
         2,
         [](const ToolRun& r) {
             EXPECT_TRUE(contains(r.err, "--internal-rate 24000 lies above --max-rate 16000")) << r.err;
         }},
        {"UnknownCommand", "brindle play speech.bvm", 2,
         [](const ToolRun& r) { EXPECT_TRUE(contains(r.err, "unknown command 'play'")) << r.err; }},
        {"MissingArgument", "brindle encode speech.wav", 2,
         [](const ToolRun& r) { EXPECT_TRUE(contains(r.err, "needs an input and an output")) << r.err; }},
        // Settings change the stream as they should.
        {"SettingsReachTheEncoder",
         "brindle encode -q speech.wav d.bvm && brindle encode -q -b 6000 speech.wav low.bvm && brindle encode -q "
         "--packet-ms 40 speech.wav p40.bvm && brindle encode -q --internal-rate 8000 speech.wav nb.bvm && brindle "
         "info nb.bvm >nb.txt && brindle encode -q --dtx silence.wav dtx.bvm && brindle encode -q silence.wav "
         "nodtx.bvm && brindle encode -q -c 0 --fec --loss 10 speech.wav fec.bvm",
         0,
         [](const ToolRun& r) {
             const Bytes d = read_file(r.file("d.bvm"));
             // 6000 bit/s is about half of the default 12500, so three quarters of the default
             // size leaves a wide margin while still proving that the option arrived.
             EXPECT_LT(read_file(r.file("low.bvm")).size(), d.size() * 3 / 4);
             const int64_t p40 = records_in(read_file(r.file("p40.bvm")));
             // Packets of 40 ms hold two of the default 20 ms frames, which halves the records.
             // The tolerance of 1 covers an odd count: 51 records halve to 25.5 and are written as
             // 26.
             EXPECT_NEAR(static_cast<double>(p40), static_cast<double>(records_in(d)) / 2.0, 1.0);
             EXPECT_TRUE(contains(read_text(r.file("nb.txt")), "8 kHz 100.0%")) << read_text(r.file("nb.txt"));
             EXPECT_LT(read_file(r.file("dtx.bvm")).size(), read_file(r.file("nodtx.bvm")).size() / 2);
             EXPECT_GT(records_in(read_file(r.file("fec.bvm"))), 0);
         }},
        // Output format from the extension; the rate from the first packet.
        {"OutputFormatFromTheExtension",
         "brindle decode -q speech.bvm a.flac && brindle decode -q speech.bvm a.ogg && brindle decode -q speech.bvm "
         "a.wav && brindle decode -q -t flac speech.bvm - >b.flac",
         0,
         [](const ToolRun& r) {
             const Audio wav = read_audio(r.file("a.wav"));
             // RF64 written as a WAV (extensible format) since it fits one.
             EXPECT_EQ(wav.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_file(r.file("a.wav")).data()), 4), "RIFF");
             const Audio flac = read_audio(r.file("a.flac"));
             EXPECT_EQ(flac.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
             // FLAC is lossless, so its samples must equal those of the WAV exactly. Vorbis is
             // not, which is why the Ogg file is checked for its type alone.
             EXPECT_EQ(flac.samples, wav.samples);
             EXPECT_EQ(read_audio(r.file("b.flac")).samples, wav.samples);
             EXPECT_EQ(read_audio(r.file("a.ogg")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
         }},
        {"UnknownOutputExtensionIsAnError", "brindle decode speech.bvm out.mp3", 1,
         [](const ToolRun& r) {
             expect_one_error_line(r, "unknown audio format");
             expect_no_output(r, "out.mp3");
         }},
        {"DecodeRateFollowsTheFirstPacket",
         "brindle encode -q --max-rate 8000 r48000.wav nb.bvm && brindle decode -q nb.bvm nb.wav && brindle encode -q "
         "--max-rate 16000 r48000.wav wb.bvm && brindle decode -q wb.bvm wb.wav && brindle encode -q -b 40000 "
         "--internal-rate 24000 r48000.wav swb.bvm && brindle decode -q swb.bvm swb.wav && brindle decode -q -r 22050 "
         "swb.bvm any.wav",
         0,
         [](const ToolRun& r) {
             // Without --rate the output rate follows the rate inside the first packet: 8000 and
             // 16000 Hz are kept, while 24000 Hz is delivered at 48000. The last file shows that
             // an explicit rate takes precedence.
             EXPECT_EQ(read_audio(r.file("nb.wav")).rate, 8000);
             EXPECT_EQ(read_audio(r.file("wb.wav")).rate, 16000);
             EXPECT_EQ(read_audio(r.file("swb.wav")).rate, 48000);
             EXPECT_EQ(read_audio(r.file("any.wav")).rate, 22050);
         }},
        // info.
        {"InfoSummarisesAMessage", "brindle info speech.bvm", 0,
         [](const ToolRun& r) {
             const int64_t records = records_in(read_file(r.file("speech.bvm")));
             for (const std::string& part :
                  {std::string("duration    ") + std::to_string(records / 50) + ".",
                   "records     " + std::to_string(records) + ", ", std::string("kbit/s average"),
                   std::string("kbit/s peak"), std::string(" kHz "), std::string("voiced "), std::string("unvoiced "),
                   std::string("inactive ")}) {
                 EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
             }
             EXPECT_TRUE(r.err.empty()) << r.err;
         }},
        {"InfoFramesAndJson",
         "brindle info --frames speech.bvm >frames.txt && brindle info --json speech.bvm >info.json", 0,
         [](const ToolRun& r) {
             const int64_t records = records_in(read_file(r.file("speech.bvm")));
             const std::string text = read_text(r.file("frames.txt"));
             // A header, one line per frame, then the summary of 6 lines.
             EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + records + 6) << text;
             EXPECT_TRUE(contains(text, " voiced ")) << text;
             const std::string json = read_text(r.file("info.json"));
             int64_t frames = 0;
             // Counts the entries by searching for the key with its colon and quotes, which keeps
             // it apart from "frames". Moving on by one character is enough to find the next match
             // instead of the same one.
             for (size_t at = 0; (at = json.find("\"frame\": ", at)) != std::string::npos; ++at) ++frames;
             EXPECT_EQ(frames, records);
             for (const char* key : {"\"duration_s\"", "\"records\"", "\"bit_rate_kbps\"", "\"peak_bit_rate_kbps\"",
                                     "\"internal_rates\"", "\"voiced_percent\"", "\"gains_db\"", "\"pitch_lag\""}) {
                 EXPECT_TRUE(contains(json, key)) << key;
             }
             EXPECT_EQ(json.front(), '{');
             EXPECT_EQ(json.substr(json.size() - 2), "}\n");
         }},
        {"InfoPlotsPngAndSvg", "brindle info -q --plot p.png speech.bvm && brindle info -q --plot p.svg speech.bvm", 0,
         [](const ToolRun& r) {
             const Bytes png = read_file(r.file("p.png"));
             // Has to be fatal, since the next line reads bytes 1 to 3 through iterators. The
             // comparison starts at byte 1 because the first byte of a PNG signature is not a
             // printable character.
             ASSERT_GT(png.size(), 1000u);
             EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
             EXPECT_TRUE(contains(read_text(r.file("p.svg")), "<svg")) << read_text(r.file("p.svg")).substr(0, 200);
         }},
        {"InfoStrictOnDamage", "brindle info cut.bvm >/dev/null && brindle info --strict cut.bvm", 1,
         [](const ToolRun& r) { EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err; }},
        {"InfoRefusesAudio", "brindle info speech.wav", 1,
         [](const ToolRun& r) { EXPECT_TRUE(contains(r.err, "not a valid voice message")) << r.err; }},
    };
    return table;
}

class BrindleCli : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (TOOL == nullptr) GTEST_SKIP() << "the brindle tool is not built";
        // The process id keeps test processes that run side by side apart, and the index separates
        // the cases within one process.
        dir_ = fs::temp_directory_path() /
               ("brindle-cli-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        // Process ids are reused, so a directory of an aborted earlier run may still be there; its
        // files would spoil the checks that an output does not exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        make_fixtures(dir_);
    }
    void TearDown() override {
        // TearDown runs after a skip too, and then no directory was ever chosen.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_P(BrindleCli, Case) {
    const CliCase& c = cases()[GetParam()];
    SCOPED_TRACE(c.command);
    const ToolRun r = run_in(dir_, c.command);
    // Not fatal on purpose: the check of the case still runs and shows what the files and messages
    // look like when the status is wrong.
    EXPECT_EQ(r.status, c.status) << "stderr:\n" << r.err;
    c.check(r);
}

// The range excludes its end, so the last index is size() - 1. The lambda replaces the index by
// the name from the table, so a case can be selected by name even after entries have moved.
INSTANTIATE_TEST_SUITE_P(Table, BrindleCli, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(cases()[param.param].name);
                         });

// ---- Beyond the table ----------------------------------------------------

class BrindleCliMore : public ::testing::Test {
protected:
    void SetUp() override {
        if (TOOL == nullptr) GTEST_SKIP() << "the brindle tool is not built";
        dir_ = fs::temp_directory_path() /
               ("brindle-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The unmount has to come first, since a directory with a file system mounted on it cannot
        // be removed. MNT_DETACH takes it out of the tree even if something still holds it open.
        if (mounted_) ::umount2((dir_ / "small").c_str(), MNT_DETACH);
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path dir_;
    bool mounted_ = false;
};

// What the codec object writes for whole 20 ms chunks of PCM at `rate`.
Bytes codec_object_stream(int32_t rate, const std::vector<int16_t>& pcm) {
    IBrindleCodec* codec = CreateBrindleCodec();
    codec->Init(rate);
    // 20 ms in samples: 320 at 16000 Hz and 882 at 44100 Hz. Encode takes bytes, hence twice this
    // number below.
    const int32_t chunk = rate / 50;
    Bytes stream;
    std::vector<uint8_t> out(252);
    // Only whole chunks are passed on, so the codec object carries nothing from call to call and a
    // shorter rest of the signal is left out. The caller trims its signal to whole chunks so that
    // the tool is given the same audio.
    for (size_t at = 0; at + static_cast<size_t>(chunk) <= pcm.size(); at += static_cast<size_t>(chunk)) {
        int32_t written = 0;
        if (codec->Encode(pcm.data() + at, 2 * chunk, out.data(), &written, rate, 1)) {
            stream.insert(stream.end(), out.begin(), out.begin() + written);
        }
    }
    codec->Uninit();
    codec->Release();
    return stream;
}

// The first opening of the shared codec in a process fixes its band (12000 Hz
// keeps an earlier choice), so 12000 Hz comes first, in a fresh process:
// ctest runs every test alone.
TEST_F(BrindleCliMore, VoiceMessageSettingsGiveTheCodecObjectsStreamByteForByte) {
    for (int32_t rate : {12000, 8000, 16000, 24000, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> pcm = speech(rate, 1500, static_cast<uint32_t>(rate));
        // Dividing before multiplying rounds down to whole 20 ms chunks. At 44100 Hz, 1500 ms are
        // 66150 samples, exactly 75 chunks of 882, so nothing is cut now; the line keeps the
        // condition if the duration changes. A partial chunk would reach the tool but not
        // codec_object_stream.
        pcm.resize(pcm.size() / static_cast<size_t>(rate / 50) * static_cast<size_t>(rate / 50));
        write_audio(dir_ / "in.wav", rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, pcm);
        const ToolRun r = run_in(dir_, "brindle encode -q --voice-message in.wav vm.bvm");
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes expected = codec_object_stream(rate, pcm);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(read_file(dir_ / "vm.bvm"), expected);
    }
}

// Peak memory of one run of the tool, in KiB.
long peak_kib_of(const fs::path& dir, const std::vector<std::string>& args) {
    // Forks by hand instead of using run_in, because the memory figure is wanted for this one
    // process and not for a shell around it. The working directory changes in the child alone.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _exit leaves the child without running the exit handlers or flushing the buffers it
        // inherited from the test. The statuses 126 and 127 tell a failed chdir from a failed exec
        // in the message below.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. The strings belong to args,
        // which outlives the call.
        argv.push_back(nullptr);
        ::execv(TOOL, argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // wait4 reports the usage of the child it waited for, so earlier runs do not count. Linux
    // gives this field in KiB.
    return usage.ru_maxrss;
}

// Records of one byte decode as concealed 20 ms frames: a small stream that
// stands for a long message. Decoding it must not hold the message: the
// peak for 100 times the stream stays where it is for the short one.
TEST_F(BrindleCliMore, DecodingALongMessageDoesNotGrowTheMemory) {
    const auto make = [&](const char* name, size_t records) {
        Bytes s;
        // Each record is three bytes, the length 1 with its low byte first and one byte of packet,
        // so 50000 records make a stream of just 150000 bytes.
        for (size_t i = 0; i < records; ++i) s.insert(s.end(), {1, 0, 0x55});
        write_file(dir_ / name, s);
    };
    // Output to a null device: the case's own node where mknod works (see DEVICE).
    const std::string null =
        ::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 ? "null" : "/dev/null";
    make("short.bvm", 500);   // 10 s
    make("long.bvm", 50000);  // 1000 s: 96 MB of PCM at 48000 Hz
    const long short_kib = peak_kib_of(dir_, {"decode", "-q", "--rate", "48000", "short.bvm", null});
    const long long_kib = peak_kib_of(dir_, {"decode", "-q", "--rate", "48000", "long.bvm", null});
    // Both sides are in KiB, so the limit is 8 MiB. Holding the decoded audio would add about 95
    // MB, for the 990 seconds by which the streams differ at 96000 bytes each.
    EXPECT_LT(long_kib - short_kib, 8 * 1024) << "short " << short_kib << " KiB, long " << long_kib << " KiB";
    // Encoding streams too: 100 s of input against 1 s.
    write_audio(dir_ / "one.wav", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, speech(48000, 1000));
    write_audio(dir_ / "hundred.wav", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, speech(48000, 100000));
    const long one_kib = peak_kib_of(dir_, {"encode", "-q", "-c", "0", "one.wav", null});
    const long hundred_kib = peak_kib_of(dir_, {"encode", "-q", "-c", "0", "hundred.wav", null});
    // Here the margin is tighter: 99 seconds more of input are 9504000 bytes, or about 9281 KiB,
    // against a limit of 8192. Shortening the long file could let a tool that loads its whole
    // input pass.
    EXPECT_LT(hundred_kib - one_kib, 8 * 1024) << "1 s " << one_kib << " KiB, 100 s " << hundred_kib << " KiB";
}

// The decompression bomb: 6.9 MB of one-byte records decode to 46000 s at
// 48000 Hz, 4.4 GB of PCM, beyond a WAV's 32-bit sizes: written as RF64.
// About a minute and 4.4 GB of disk, so not in the suite; run it with
// --gtest_also_run_disabled_tests. (Memory: bench/brindle_tool_bench.)
TEST_F(BrindleCliMore, DISABLED_OutputBeyondFourGibibytesIsRf64) {
    Bytes s;
    for (int i = 0; i < 2300000; ++i) s.insert(s.end(), {1, 0, 0x55});
    write_file(dir_ / "bomb.bvm", s);
    (void)peak_kib_of(dir_, {"decode", "-q", "--rate", "48000", "bomb.bvm", "bomb.wav"});
    std::ifstream f(dir_ / "bomb.wav", std::ios::binary);
    char head[4] = {};
    f.read(head, 4);
    EXPECT_EQ(std::string(head, 4), "RF64");
    // 2300000 records of 960 samples are 2208000000 frames, and at two bytes each 4416000000
    // bytes, past the 4294967295 a 32-bit size can hold.
    EXPECT_EQ(fs::file_size(dir_ / "bomb.wav"), 4416000000u + 112u);  // the samples and the RF64 header
    SF_INFO info{};
    SNDFILE* wav = sf_open((dir_ / "bomb.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 2208000000);
    sf_close(wav);
}

// A full file system: a small tmpfs (root only) that is filled up. The write
// fails, the old output stays, no temporary file is left.
TEST_F(BrindleCliMore, FullDiskLeavesTheOldOutputAndSaysWhy) {
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    // The mount is tried only as root, and even then it may be refused, as in a container; both
    // lead to a skip and not to a failure.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root); /dev/full is covered by the table";
    }
    // Set straight after the mount, before anything that can end the test early, so that TearDown
    // unmounts in any case.
    mounted_ = true;
    write_audio(dir_ / "in.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, speech(16000, 2000));
    // Encoded outside the small file system, which gives the decode below a valid input that the
    // lack of space does not touch.
    ASSERT_EQ(run_in(dir_, "brindle encode -q in.wav in.bvm").status, 0);
    // The old outputs have to exist before the space is used up, as there would be no room to
    // create them later.
    write_file(small / "out.bvm", Bytes{'o', 'l', 'd'});
    write_file(small / "out.wav", Bytes{'o', 'l', 'd'});
    // Fill what is left of the 64 KiB.
    (void)run_in(dir_, "dd if=/dev/zero of=small/filler bs=1k count=100");
    for (const std::string& command :
         {std::string("brindle encode in.wav small/out.bvm"), std::string("brindle decode in.bvm small/out.wav")}) {
        SCOPED_TRACE(command);
        const ToolRun r = run_in(dir_, command);
        EXPECT_EQ(r.status, 1);
        expect_one_error_line(r, "No space left on device");
        // Both files are checked after each command, which also shows that neither command
        // disturbs the output of the other.
        EXPECT_EQ(read_text(small / "out.bvm"), "old");
        EXPECT_EQ(read_text(small / "out.wav"), "old");
        // The two old outputs and the filler count 1 each and make 3. A hidden file counts 100, so
        // a temporary one lifts the sum far above 3 and cannot make up for a visible file that has
        // vanished.
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(small))
            entries += e.path().filename().string()[0] == '.' ? 100u : 1u;
        EXPECT_EQ(entries, 3u) << "a temporary file was left";
    }
}

// Progress goes to stderr only when it is a terminal (here a pseudo-terminal
// from script(1)), and only for inputs of more than a few seconds.
TEST_F(BrindleCliMore, ProgressOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is missing";
    write_audio(dir_ / "long.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, speech(16000, 30000));
    // The double quotes let the outer shell put in the path from B before script starts its own
    // shell, which knows neither B nor the brindle function. With -e the status of the tool is
    // passed on, and what it writes to the terminal, stderr included, arrives in the stdout of
    // script.
    const ToolRun tty = run_in(dir_, "script -qec \"$B encode -c 0 long.wav a.bvm\" /dev/null");
    EXPECT_EQ(tty.status, 0);
    EXPECT_TRUE(contains(tty.out, "encoding ")) << tty.out;
    EXPECT_TRUE(contains(tty.out, " of 30.0 s")) << tty.out;
    // The same input without a terminal: run_in sends stderr to a file, so the progress has to
    // stay away while the run is otherwise unchanged.
    const ToolRun file = run_in(dir_, "brindle encode -c 0 long.wav b.bvm");
    EXPECT_FALSE(contains(file.err, "encoding ")) << file.err;
}

}  // namespace
}  // namespace brindle::test
