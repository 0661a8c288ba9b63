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

brindle.encodeMessage(pcm.subarray(0, rate), rate); // warm up the compiled code
const runs = 5;
let best = Infinity;
for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    brindle.encodeMessage(pcm, rate);
    best = Math.min(best, (performance.now() - t0) / 1000);
}
let nativeBest = Infinity;
for (let i = 0; i < runs; i++) nativeBest = Math.min(nativeBest, nativeEncode(pcm, rate).seconds);

const realTime = audio / best;
console.log(`encodeMessage, ${audio.toFixed(1)} s of speech at ${rate} Hz, C interface defaults (best of ${runs}):`);
console.log(`  wasm   ${(best * 1000).toFixed(0)} ms  ${realTime.toFixed(1)}x real time`);
console.log(`  native ${(nativeBest * 1000).toFixed(0)} ms  ${(audio / nativeBest).toFixed(1)}x real time`);
console.log(`  native is ${(best / nativeBest).toFixed(2)}x as fast as wasm`);
if (process.argv.includes('--check') && realTime < 50) {
    console.error(`slower than 50x real time (${realTime.toFixed(1)}x)`);
    process.exit(1);
}
