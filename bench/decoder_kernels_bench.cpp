// The decoder's fast kernels beside their plain references, at the sizes the
// decoder runs them: BM_<Kernel> and BM_<Kernel>Reference take the same
// arguments, and after the run a table gives each kernel's speed-up
// (reference time / fast time, CPU time).
//   taskset -c 5 build/release/bench/decoder_kernels_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/biquad_filter.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/resampler/up2.h"
#include "codec/entropy/range_coder.h"
#include "codec/reconstruction/excitation.h"
#include "codec/reconstruction/short_term_synthesis.h"
#include "codec/tables/pulse_split_tables.h"
#include "codec/tables/pulse_tables.h"

namespace {

using namespace brindle;

// One 5 ms subframe of the wrapping synthesis; arguments: order, length
// (10/40 at 8 kHz, 16/60 at 12 kHz, 16/80 at 16 kHz).
template <bool Reference>
void subframe_synthesis(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    const auto length = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(7);
    // The array holds 16 taps whatever the order, with only the first two non-zero (1500 and 750),
    // so the order 10 and order 16 runs apply the same filter and differ only in the number of
    // taps they read.
    std::array<int16_t, 16> a{};
    // A stable, mildly resonant predictor keeps the memory at speech scale.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(i < 2 ? 1500 / (i + 1) : 0);
    const std::vector<int16_t> x = bench::random_walk(static_cast<std::size_t>(length), 11);
    std::vector<int32_t> residual(x.begin(), x.end());
    // Room for the filter memory followed by the longest subframe, 80 samples; the kernel appends
    // its new states behind the memory.
    std::array<int32_t, SHORT_TERM_MEMORY + 80> mem{};
    std::array<int16_t, 80> out{};
    for (auto _ : state) {
        // The template argument is a constant, so the choice of kernel costs nothing inside the
        // timed loop. It is a plain if, so both calls must compile in both instantiations.
        if (Reference) {
            short_term_synthesis_subframe_reference(mem.data(), residual.data(), a.data(), 65536, out.data(), length,
                                                    order);
        } else {
            short_term_synthesis_subframe(mem.data(), residual.data(), a.data(), 65536, out.data(), length, order);
        }
        // The last SHORT_TERM_MEMORY states move to the front to become the next pass's history:
        // at length 40, entry 40 goes to entry 0. The source lies ahead of the destination, so
        // copying upwards stays correct even if the two ranges overlap.
        for (int32_t i = 0; i < SHORT_TERM_MEMORY; ++i)
            mem[static_cast<std::size_t>(i)] = mem[static_cast<std::size_t>(length + i)];
        // Passing the pointer lets the output escape, and the clobber then makes the compiler
        // treat its memory as read, so the stores cannot be dropped as dead.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
void BM_SubframeSynthesis(benchmark::State& state) { subframe_synthesis<false>(state); }
void BM_SubframeSynthesisReference(benchmark::State& state) { subframe_synthesis<true>(state); }
// Lengths above 80 would overrun mem and out, and orders above 16 would overrun a, so grow those
// arrays before adding larger cases.
BENCHMARK(BM_SubframeSynthesis)->Args({10, 40})->Args({16, 60})->Args({16, 80});
BENCHMARK(BM_SubframeSynthesisReference)->Args({10, 40})->Args({16, 60})->Args({16, 80});

// 20 ms through the IIR-FIR converter; arguments: input and output rate
// (12 to 16 kHz is the decoder's two-phase case, 8 to 12 kHz a general one).
template <bool Reference>
void fractional_interpolator(benchmark::State& state) {
    const auto in_rate = static_cast<int32_t>(state.range(0));
    const auto out_rate = static_cast<int32_t>(state.range(1));
    ResamplerState s{};
    // The loop calls the IIR-FIR kernel directly, so the setup must have chosen that mode for the
    // state to fit it. Any other rate pair is reported as an error instead of being timed.
    if (setup_resampler(s, in_rate, out_rate) != 0 || s.mode != ResamplerMode::iir_fir) {
        state.SkipWithError("not an IIR-FIR rate pair");
        return;
    }
    const int32_t n = in_rate / 50;
    const std::vector<int16_t> x = bench::random_walk(static_cast<std::size_t>(n), 5);
    // Four output samples per input sample plus 8 spare is ample for these pairs: 12 to 16 kHz
    // turns 240 samples into about 320, with room for 968.
    std::vector<int16_t> y(static_cast<std::size_t>(4 * n + 8));
    // The converter state is not reset between passes, so each pass continues the stream as a
    // running decoder would, with the same block as input again.
    for (auto _ : state) {
        const int32_t written = Reference ? resample_iir_fir_reference(s, y.data(), x.data(), n)
                                          : resample_iir_fir(s, y.data(), x.data(), n);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
void BM_FractionalInterpolator(benchmark::State& state) { fractional_interpolator<false>(state); }
void BM_FractionalInterpolatorReference(benchmark::State& state) { fractional_interpolator<true>(state); }
BENCHMARK(BM_FractionalInterpolator)->Args({12000, 16000})->Args({8000, 12000});
BENCHMARK(BM_FractionalInterpolatorReference)->Args({12000, 16000})->Args({8000, 12000});

// The 2x up-sampler on one 10 ms block at 12 kHz (the decoder's 12 to
// 16 kHz conversion).
template <bool Reference>
void upsampler(benchmark::State& state) {
    constexpr int32_t n = 120;
    const std::vector<int16_t> x = bench::random_walk(n, 9);
    // The filter state carries over from one pass to the next; only the first pass starts from
    // silence.
    std::array<int32_t, 6> s{};
    std::array<int16_t, 2 * n> y{};
    for (auto _ : state) {
        if (Reference) {
            up2_fine_reference(s.data(), y.data(), x.data(), n);
        } else {
            up2_fine(s.data(), y.data(), x.data(), n);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
void BM_Upsampler2x(benchmark::State& state) { upsampler<false>(state); }
void BM_Upsampler2xReference(benchmark::State& state) { upsampler<true>(state); }
BENCHMARK(BM_Upsampler2x);
BENCHMARK(BM_Upsampler2xReference);

// The decoder's output high-pass on one 20 ms frame at 16 kHz, in place.
template <bool Reference>
void biquad(benchmark::State& state) {
    constexpr int32_t n = 320;
    const std::vector<int16_t> x = bench::random_walk(n, 13);
    // The feed-forward taps sum to zero (8000 - 16000 + 8000), which blocks a constant input and
    // makes this a high-pass.
    const std::array<int16_t, 3> b = {8000, -16000, 8000};
    const std::array<int16_t, 2> a = {-15885, 7710};
    std::array<int32_t, 2> s{};
    std::vector<int16_t> y(n);
    for (auto _ : state) {
        // The filter overwrites its input, so each pass needs a fresh copy; without it the output
        // would be filtered again and again. The copy is timed in both variants, which pulls their
        // ratio slightly towards 1.
        std::copy(x.begin(), x.end(), y.begin());
        if (Reference) {
            biquad_filter_reference(y.data(), b.data(), a.data(), s.data(), y.data(), n);
        } else {
            biquad_filter(y.data(), b.data(), a.data(), s.data(), y.data(), n);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
void BM_OutputHighPass(benchmark::State& state) { biquad<false>(state); }
void BM_OutputHighPassReference(benchmark::State& state) { biquad<true>(state); }
BENCHMARK(BM_OutputHighPass);
BENCHMARK(BM_OutputHighPassReference);

// The excitation of one 20 ms frame at 16 kHz from sparse pulses.
template <bool Reference>
void excitation(benchmark::State& state) {
    constexpr int32_t n = 320;
    std::mt19937 rng(17);
    std::vector<int32_t> pulses(n);
    // One position in four draws a value from -3 to 3, and a seventh of those are zero again, so
    // about 21% of the pulses are non-zero. The cast to signed comes before the subtraction, so a
    // draw of 0 gives -3.
    for (int32_t& p : pulses) p = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 7) - 3 : 0;
    std::vector<int32_t> e(n);
    for (auto _ : state) {
        if (Reference) {
            excitation_from_pulses_reference(pulses.data(), n, 100, 2, e.data());
        } else {
            excitation_from_pulses(pulses.data(), n, 100, 2, e.data());
        }
        benchmark::DoNotOptimize(e.data());
        benchmark::ClobberMemory();
    }
}
void BM_Excitation(benchmark::State& state) { excitation<false>(state); }
void BM_ExcitationReference(benchmark::State& state) { excitation<true>(state); }
BENCHMARK(BM_Excitation);
BENCHMARK(BM_ExcitationReference);

// A packet of pulse symbols as the decoder meets them: pair splits of every
// parent and signs, each drawn from its own table's distribution (too many
// for the branch predictor to learn), decoded in full.
struct SymbolPacket {
    // What the decoder must know before reading a symbol: its table, the index where the search
    // starts, and whether it has just two outcomes and can take the two-symbol path.
    struct Symbol {
        const uint16_t* cdf;
        int32_t start;
        bool two;
    };
    // Kept in coding order. The decoder must go through the same tables in the same order as the
    // encoder, or every later symbol may come out wrong.
    std::vector<Symbol> symbols;
    RangeCoderState encoded{};
    int32_t bytes = 0;
    SymbolPacket() {
        std::mt19937 rng(21);
        range_encoder_reset(encoded);
        for (int32_t k = 0; k < 2000; ++k) {
            Symbol sym{};
            int32_t count = 0;
            // Every third symbol is a sign and the others are pair splits, so the decoder keeps
            // switching between its two paths.
            if (k % 3 == 2) {
                sym = {pulse_sign_cdf[rng() % pulse_sign_cdf.size()].data(), PULSE_SIGN_START, true};
                count = 2;
            } else {
                // Parents start at 1, since a sum of 0 has nothing to split. A parent of 5 has six
                // outcomes, 0 to 5, and its search starts at 2, near the middle.
                const int32_t parent = 1 + static_cast<int32_t>(rng() % PULSE_MAX_PAIR);
                sym = {pulse_split_pair_cdf.data() + pulse_split_offset[static_cast<std::size_t>(parent)], parent >> 1,
                       false};
                count = parent + 1;
            }
            const auto u = static_cast<uint32_t>(rng() % 65535u);
            // Inverts the table: s advances while the next boundary is at or below u, so each
            // outcome is drawn in proportion to its slot's width. With boundaries 0, 30000 and
            // 65535, u = 29999 gives 0 and u = 30000 gives 1. The count limit keeps s on the last
            // outcome.
            int32_t s = 0;
            while (s + 1 < count && sym.cdf[s + 1] <= u) ++s;
            // A slot of zero width has no probability and cannot be coded. Skipping it still uses
            // up a turn of the loop, so fewer than 2000 symbols may be kept.
            if (sym.cdf[s + 1] == sym.cdf[s]) continue;  // empty slot
            // The symbol is coded first and listed only if the length still fits. When the limit
            // ends the loop, the last coded symbol is therefore not in the list, and the decoder
            // simply stops before it.
            range_encode_symbol(encoded, s, sym.cdf);
            int32_t b = 0;
            range_coded_length(encoded, b);
            if (b > RANGE_BUFFER_BYTES - 8) break;
            symbols.push_back(sym);
        }
        // The length is taken while the coder is still running, before the flush writes out its
        // remaining bytes.
        range_coded_length(encoded, bytes);
        range_encoder_flush(encoded);
    }
};

template <bool Reference>
void range_decoding(benchmark::State& state) {
    // Built once per instantiation, outside the timed loop, and kept when the library calls the
    // function again to settle the iteration count. The fixed seed gives both variants the same
    // packet.
    static const SymbolPacket packet;
    RangeCoderState rc{};
    for (auto _ : state) {
        // Each pass restarts at the first byte, because the symbol list only matches the stream
        // from its beginning.
        range_decoder_start(rc, packet.encoded.data.data(), packet.bytes);
        int32_t sum = 0;
        for (const auto& sym : packet.symbols) {
            int32_t s = 0;
            // The reference sends signs through the general search as well, so the speed-up
            // includes the gain from the separate two-symbol path.
            if (Reference) {
                range_decode_symbol_reference(rc, s, sym.cdf, sym.start);
            } else if (sym.two) {
                range_decode_two_symbol(rc, s, sym.cdf);
            } else {
                range_decode_symbol(rc, s, sym.cdf, sym.start);
            }
            // Summing the symbols keeps every decoded value in use, so none of the decoding can be
            // optimised away.
            sum += s;
        }
        benchmark::DoNotOptimize(sum);
        // A decoder that has lost its place could still yield a plausible time, so an error marks
        // the row as failed.
        if (rc.error != 0) state.SkipWithError("decoding failed");
    }
    // Counts the symbols really kept, so the items rate is symbols decoded per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packet.symbols.size()));
}
void BM_RangeDecoding(benchmark::State& state) { range_decoding<false>(state); }
void BM_RangeDecodingReference(benchmark::State& state) { range_decoding<true>(state); }
BENCHMARK(BM_RangeDecoding);
BENCHMARK(BM_RangeDecodingReference);

}  // namespace
