// Shared by the WebAssembly module's tests: the module, the native codec
// helper (the same C interface built natively), and speech from the corpus.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir, homedir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const packageDir = process.env.BRINDLE_WASM_PACKAGE ?? path.join(root, 'build/wasm/package');
export const nativeCodec = process.env.BRINDLE_NATIVE_CODEC ?? path.join(root, 'build/release/tests/wasm/native_codec');
// The C host of the voice-message interface (tests/windows/host_test.c) and its library.
export const interfaceHost = process.env.BRINDLE_HOST_TEST ?? path.join(root, 'build/release/tests/windows/host_test');
export const interfaceLibrary = process.env.BRINDLE_CODEC_LIBRARY ?? path.join(root, 'build/release/api/libbrindle_codec.so');
export const corpusDir = process.env.BRINDLE_CORPUS ?? path.join(homedir(), '.cache/brindle/corpus');

export async function loadBrindle() {
    const mod = await import(pathToFileURL(path.join(packageDir, 'brindle.mjs')).href);
    return mod.default();
}

// seconds of a corpus recording at rate (raw s16le), starting at offset seconds.
export function speech(rate, seconds, name = 'c2-speech_orig_16k', offset = 0) {
    const file = path.join(corpusDir, String(rate), `${name}.s16`);
    if (!existsSync(file)) throw new Error(`corpus file missing: ${file} (run scripts/fetch-corpus)`);
    const raw = readFileSync(file);
    const start = Math.floor(offset * rate) * 2;
    const end = Math.min(raw.length, start + Math.floor(seconds * rate) * 2);
    const pcm = new Int16Array(Math.max(0, (end - start) >> 1));
    for (let i = 0; i < pcm.length; i++) pcm[i] = raw.readInt16LE(start + 2 * i);
    return pcm;
}

const work = mkdtempSync(path.join(tmpdir(), 'brindle-wasm-test-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
let fileNo = 0;
const tmp = (ext) => path.join(work, `${fileNo++}${ext}`);

function run(args) {
    const r = spawnSync(nativeCodec, args, { encoding: 'utf8' });
    if (r.error) throw r.error;
    if (r.status !== 0) throw new Error(`native_codec ${args.join(' ')} failed: ${r.stderr}`);
    return r.stdout;
}

const NATIVE_FIELDS = {
    bitRate: 'bit_rate',
    complexity: 'complexity',
    internalRate: 'internal_rate',
    maxInternalRate: 'max_internal_rate',
    packetMs: 'packet_ms',
    expectedLossPercent: 'expected_loss_percent',
    fec: 'fec',
    dtx: 'dtx',
};

// The native library's message for pcm; settings in the module's names.
export function nativeEncode(pcm, rate, settings = {}) {
    const input = tmp('.s16');
    const output = tmp('.bvm');
    writeFileSync(input, Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength));
    const fields = Object.entries(settings).map(([k, v]) => `${NATIVE_FIELDS[k]}=${Number(v)}`);
    const out = run(['encode', String(rate), input, output, ...fields]);
    return { bytes: new Uint8Array(readFileSync(output)), seconds: Number(/encode_seconds (\S+)/.exec(out)[1]) };
}

// The native library's decoding of bytes: { pcm, damagedAt }.
export function nativeDecode(bytes, rate, file = null) {
    const input = file ?? tmp('.bvm');
    if (!file) writeFileSync(input, bytes);
    const output = tmp('.s16');
    const out = run(['decode', String(rate), input, output]);
    const raw = readFileSync(output);
    const pcm = new Int16Array(raw.length >> 1);
    for (let i = 0; i < pcm.length; i++) pcm[i] = raw.readInt16LE(2 * i);
    return { pcm, damagedAt: Number(/damaged_at (\S+)/.exec(out)[1]) };
}

// The stream that the voice-message interface writes for pcm at rate.
export function interfaceEncode(pcm, rate) {
    const input = tmp('.s16');
    const prefix = tmp('');
    writeFileSync(input, Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength));
    const r = spawnSync(interfaceHost, [interfaceLibrary, String(rate), prefix, input], { encoding: 'utf8' });
    if (r.error) throw r.error;
    if (r.status !== 0) throw new Error(`host_test failed: ${r.stdout}${r.stderr}`);
    return new Uint8Array(readFileSync(`${prefix}.bvm`));
}

// Byte offsets of the records of a message (16-bit little-endian length, packet).
export function recordOffsets(bytes) {
    const offsets = [];
    for (let at = 0; at + 2 <= bytes.length; ) {
        offsets.push(at);
        at += 2 + (bytes[at] | (bytes[at + 1] << 8));
    }
    return offsets;
}

// A small deterministic generator for hostile inputs.
export function prng(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 4294967296;
    };
}

export function wavBytes(pcm, rate) {
    const header = Buffer.alloc(44);
    header.write('RIFF', 0);
    header.writeUInt32LE(36 + pcm.byteLength, 4);
    header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(1, 22);
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(rate * 2, 28);
    header.writeUInt16LE(2, 32);
    header.writeUInt16LE(16, 34);
    header.write('data', 36);
    header.writeUInt32LE(pcm.byteLength, 40);
    return Buffer.concat([header, Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength)]);
}
