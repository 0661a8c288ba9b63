// The brindle tool on long messages, run as a program: peak memory
// ("peak_rss_mib", of the tool's process) and speed ("x_realtime") for
// decoding a 10-hour message and encoding a 1-hour recording. The tool
// streams in blocks, so the peak should not depend on the length (the
// target: under 50 MB for 10 hours). Files go to $TMPDIR (about 120 MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#ifdef BRINDLE_CLI_PATH
// The build can define BRINDLE_CLI_PATH to pin the exact binary; execvp uses a name containing a
// slash as a path.
const char* const TOOL = BRINDLE_CLI_PATH;
#else
// Without the definition the bare name is looked up through PATH, so the result belongs to
// whichever tool is found first.
const char* const TOOL = "brindle";
#endif

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr ? t : "/tmp";
}

// Runs the tool; returns its peak resident memory in KiB (negative on failure).
long run_tool(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // argv[0] is the tool itself. The casts only satisfy execvp's signature; the pointers stay
        // valid because args outlives the exec.
        std::vector<char*> argv{const_cast<char*>(TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(TOOL, argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // A failed exec ends the child with 127, so it yields -1 just as a tool error or a fatal
    // signal does. Linux gives ru_maxrss in KiB, which the callers divide by 1024.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Writes the low bytes of v, least significant first, as WAV fields need: 16000 (0x3E80) in 4
// bytes becomes 80 3E 00 00.
void put(std::ofstream& f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 16-bit mono WAV of `seconds` of a voiced signal whose pitch glides.
void write_wav(const std::string& path, int32_t rate, int64_t seconds) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // The size field has 32 bits. One hour at 16000 Hz is 2 * 16000 * 3600 = 115200000 bytes,
    // which fits; seconds is 64-bit, so the product does not overflow before the cast.
    const auto data = static_cast<uint32_t>(2 * rate * seconds);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 44 header bytes - 8 = 36, plus the
    // samples.
    put(f, 36 + data, 4);
    f.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long: PCM (1), one channel, sample rate, bytes per second, 2
    // bytes per sample frame, 16 bits per sample.
    put(f, 16, 4);
    put(f, 1, 2);
    put(f, 1, 2);
    put(f, static_cast<uint32_t>(rate), 4);
    put(f, static_cast<uint32_t>(rate) * 2, 4);
    put(f, 2, 2);
    put(f, 16, 2);
    f.write("data", 4);
    put(f, data, 4);
    // Oscillator and filter state live outside the loop over seconds, so the signal runs on
    // without a break from one block to the next.
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    std::vector<char> block(2 * static_cast<size_t>(rate));
    for (int64_t s = 0; s < seconds; ++s) {
        for (int32_t n = 0; n < rate; ++n) {
            // The pitch swings between 70 and 150 Hz once every three seconds.
            const double f0 = 110.0 + 40.0 * std::sin(2.0 * M_PI * static_cast<double>(s * rate + n) / (3.0 * rate));
            phase += f0 / rate;
            double x = 0.0;
            // Subtracting 1 rather than clearing keeps the fraction, so the average pitch is right
            // although pulses fall on whole samples: at 110 Hz and 16000 Hz they are 145 or 146
            // samples apart.
            if (phase >= 1.0) {
                phase -= 1.0;
                x = 2500.0;
            }
            // A two-pole resonance, stable because the pole radius is sqrt(0.9), about 0.95. One
            // pulse gives 2500, 4000, 4150 and then rings down.
            const double y = x + 1.6 * y1 - 0.9 * y2;
            y2 = y1;
            y1 = y;
            const auto v =
                static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, y)))));
            block[static_cast<size_t>(2 * n)] = static_cast<char>(v & 0xFF);
            block[static_cast<size_t>(2 * n + 1)] = static_cast<char>(v >> 8);
        }
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

void BM_DecodeTenHourMessage(benchmark::State& state) {
    const std::string dir = temp_dir();
    const std::string wav = dir + "/brindle-bench-10s.wav";
    const std::string unit = dir + "/brindle-bench-10s.bvm";
    const std::string message = dir + "/brindle-bench-10h.bvm";
    write_wav(wav, 16000, 10);
    if (run_tool({"encode", "-q", wav, unit}) < 0) {
        state.SkipWithError("the tool cannot encode");
        return;
    }
    std::ifstream in(unit, std::ios::binary);
    const std::vector<char> records{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    {
        // The inner scope closes and flushes the file before the tool opens it.
        std::ofstream out(message, std::ios::binary | std::ios::trunc);
        // Records have no header or trailer, so repeated copies form one valid stream: 3600 times
        // 10 s is 36000 s, or ten hours.
        for (int i = 0; i < 3600; ++i) out.write(records.data(), static_cast<std::streamsize>(records.size()));
    }
    long peak = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        peak = run_tool({"decode", "-q", message, "/dev/null"});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (peak < 0) state.SkipWithError("the tool cannot decode");
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
    state.counters["x_realtime"] = 36000.0 * static_cast<double>(state.iterations()) / seconds;
    std::remove(wav.c_str());
    std::remove(unit.c_str());
    std::remove(message.c_str());
}
// The work happens in a child process, whose CPU time the benchmark does not count, hence real
// time. One iteration is enough for a run this long.
BENCHMARK(BM_DecodeTenHourMessage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_EncodeOneHour(benchmark::State& state) {
    const std::string wav = temp_dir() + "/brindle-bench-1h.wav";
    write_wav(wav, 16000, 3600);
    long peak = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The benchmark argument becomes the value of -c. Writing to /dev/null keeps output disk
        // traffic out of the timing.
        peak = run_tool({"encode", "-q", "-c", std::to_string(state.range(0)), wav, "/dev/null"});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (peak < 0) state.SkipWithError("the tool cannot encode");
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
    state.counters["x_realtime"] = 3600.0 * static_cast<double>(state.iterations()) / seconds;
    std::remove(wav.c_str());
}
BENCHMARK(BM_EncodeOneHour)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
