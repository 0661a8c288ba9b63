// How fast encodeMessage codes speech at the C interface's defaults, against
// real time and against the same C interface built natively.
//
//   node bench/wasm/encode_speed.mjs [--check]
//
// Prints the figures; with --check, exits 1 when the module codes speech
// less than 50 times faster than real time. Not part of the test suite: the
// figure depends on the machine and on what else it is doing.
import { loadBrindle, nativeEncode, speech } from '../../tests/wasm/support.mjs';

const brindle = await loadBrindle();
const rate = 48000;
const seconds = 20;
const pcm = speech(rate, seconds);
const audio = pcm.length / rate;

// Warm up: V8 runs WebAssembly first with its baseline compiler and swaps
// in optimised code compiled in the background.
for (let i = 0; i < 3; i++) brindle.encodeMessage(pcm, rate);
const runs = 7;
const times = [];
for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    brindle.encodeMessage(pcm, rate);
    times.push((performance.now() - t0) / 1000);
}
const nativeTimes = [];
for (let i = 0; i < runs; i++) nativeTimes.push(nativeEncode(pcm, rate).seconds);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const best = Math.min(...times);
const nativeBest = Math.min(...nativeTimes);
const realTime = audio / best;
const ms = (x) => `${(x * 1000).toFixed(0)} ms`;
console.log(`encodeMessage, ${audio.toFixed(1)} s of speech at ${rate} Hz, C interface defaults (${runs} runs):`);
console.log(`  wasm   best ${ms(best)} (${realTime.toFixed(1)}x real time), median ${ms(median(times))} (${(audio / median(times)).toFixed(1)}x)`);
console.log(`  native best ${ms(nativeBest)} (${(audio / nativeBest).toFixed(1)}x real time), median ${ms(median(nativeTimes))} (${(audio / median(nativeTimes)).toFixed(1)}x)`);
console.log(`  native is ${(best / nativeBest).toFixed(2)}x as fast as wasm (best against best)`);
if (process.argv.includes('--check') && realTime < 50) {
    console.error(`slower than 50x real time (${realTime.toFixed(1)}x)`);
    process.exit(1);
}
