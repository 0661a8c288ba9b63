// The WebAssembly module against the native library: same bytes for the
// same PCM and settings, same samples back, the C interface's errors, and
// hostile input that must neither crash the module nor differ from native.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { interfaceEncode, loadBrindle, nativeDecode, nativeEncode, prng, recordOffsets, speech } from './support.mjs';

const brindle = await loadBrindle();
const { BrindleError } = brindle;

const sameBytes = (a, b, what) => assert.ok(Buffer.from(a).equals(Buffer.from(b)), `${what}: bytes differ (${a.length} vs ${b.length})`);
const samePcm = (a, b, what) => {
    assert.equal(a.length, b.length, `${what}: sample counts differ`);
    const i = a.findIndex((v, k) => v !== b[k]);
    assert.equal(i, -1, `${what}: first differing sample at ${i}`);
};

const throwsBrindle = (fn, code) =>
    assert.throws(fn, (e) => {
        assert.ok(e instanceof BrindleError, `expected a BrindleError, got ${e}`);
        assert.equal(e.code, code);
        assert.equal(e.message, brindle.strerror(code));
        assert.notEqual(e.message, 'unknown error');
        return true;
    });

describe('every setting codes the same bytes as the native library', () => {
    const speech16 = speech(16000, 2);
    // Speech then a second of silence, so that DTX has something to leave out.
    const withPause = (rate) => {
        const s = speech(rate, 1.5);
        const out = new Int16Array(s.length + rate);
        out.set(s);
        return out;
    };
    const cases = [
        ...[8000, 12000, 16000, 24000, 32000, 44100, 48000].map((rate) => ({ rate, settings: {} })),
        ...[5000, 8000, 24000, 100000].map((bitRate) => ({ rate: 16000, settings: { bitRate } })),
        ...[0, 1].map((complexity) => ({ rate: 24000, settings: { complexity } })),
        ...[8000, 12000, 16000, 24000].map((internalRate) => ({ rate: 48000, settings: { internalRate, bitRate: 20000 } })),
        ...[8000, 12000, 16000].map((maxInternalRate) => ({ rate: 48000, settings: { maxInternalRate, bitRate: 32000 } })),
        ...[40, 60, 80, 100].map((packetMs) => ({ rate: 16000, settings: { packetMs } })),
        { rate: 16000, settings: { expectedLossPercent: 20 } },
        { rate: 16000, settings: { fec: 1, expectedLossPercent: 15 } },
        { rate: 16000, settings: { fec: true, expectedLossPercent: 30, packetMs: 40 } },
        { rate: 16000, settings: { dtx: 1 }, pcm: withPause(16000) },
        { rate: 48000, settings: { dtx: true, complexity: 0 }, pcm: withPause(48000) },
        { rate: 8000, settings: { bitRate: 6000, complexity: 1, packetMs: 60, dtx: 1, fec: 1, expectedLossPercent: 10 } },
    ];
    const asNative = (s) => ({ ...s, fec: s.fec === undefined ? undefined : Number(s.fec), dtx: s.dtx === undefined ? undefined : Number(s.dtx) });

    for (const { rate, settings, pcm } of cases) {
        test(`${rate} Hz ${JSON.stringify(settings)}`, () => {
            const input = pcm ?? (rate === 16000 ? speech16 : speech(rate, 2));
            const bytes = brindle.encodeMessage(input, rate, settings);
            const native = nativeEncode(input, rate, Object.fromEntries(Object.entries(asNative(settings)).filter(([, v]) => v !== undefined)));
            sameBytes(bytes, native.bytes, 'stream');

            const decoded = brindle.decodeMessage(bytes, rate);
            const back = nativeDecode(bytes, rate);
            assert.equal(decoded.damagedAt, -1);
            assert.equal(back.damagedAt, -1);
            samePcm(decoded.pcm, back.pcm, 'decoded');
            assert.ok(decoded.pcm.length >= input.length, 'the message decodes to at least what was written');
        });
    }

    test('settings reach the encoder: higher bit rates give longer streams', () => {
        const sizes = [6000, 12500, 32000].map((bitRate) => brindle.encodeMessage(speech16, 16000, { bitRate }).length);
        assert.ok(sizes[0] < sizes[1] && sizes[1] < sizes[2], `sizes ${sizes}`);
    });

    test('decoding at another rate than the encoding one matches native too', () => {
        const bytes = brindle.encodeMessage(speech16, 16000);
        for (const rate of [8000, 11025, 22050, 44100, 48000]) {
            samePcm(brindle.decodeMessage(bytes, rate).pcm, nativeDecode(bytes, rate).pcm, `${rate} Hz`);
        }
    });

    test('voiceMessage codes what the voice-message interface codes', () => {
        // The interface drops an incomplete last chunk and writes no flush:
        // its records are the first records of the message.
        for (const rate of [8000, 12000, 16000, 24000, 44100, 48000]) {
            const input = speech(rate, 1.5);
            const theirs = interfaceEncode(input, rate);
            const ours = brindle.encodeMessage(input, rate, { voiceMessage: true });
            assert.ok(theirs.length > 0 && ours.length > theirs.length, `${rate} Hz: ${ours.length} vs ${theirs.length} bytes`);
            sameBytes(ours.subarray(0, theirs.length), theirs, `${rate} Hz`);
            assert.equal(recordOffsets(theirs).length, Math.floor(input.length / (rate / 50)));
        }
        // Fields given beside voiceMessage override it.
        const input = speech(16000, 1);
        sameBytes(brindle.encodeMessage(input, 16000, { voiceMessage: true, bitRate: 9000 }),
            nativeEncode(input, 16000, { bitRate: 9000, complexity: 0, internalRate: 12000, maxInternalRate: 16000 }).bytes, 'override');
    });
});

describe('errors carry the C interface message and never break the module', () => {
    const pcm = speech(16000, 0.5);
    const reference = brindle.encodeMessage(pcm, 16000);

    test('settings out of range or of the wrong kind', () => {
        const cases = [
            [{ bitRate: 4999 }, -3], [{ bitRate: 100001 }, -3], [{ bitRate: 12500.5 }, -3], [{ bitRate: '12500' }, -3],
            [{ bitRate: NaN }, -3], [{ bitRate: 2 ** 40 }, -3], [{ complexity: 3 }, -4], [{ complexity: -1 }, -4],
            [{ internalRate: 11025 }, -5], [{ maxInternalRate: 0 }, -5], [{ packetMs: 30 }, -6], [{ packetMs: null }, -6],
            [{ expectedLossPercent: 101 }, -7], [{ fec: 2 }, -8], [{ fec: 'yes' }, -8], [{ dtx: -1 }, -9],
        ];
        for (const [settings, code] of cases) {
            throwsBrindle(() => brindle.encodeMessage(pcm, 16000, settings), code);
            throwsBrindle(() => brindle.createMessageEncoder(16000, settings), code);
            throwsBrindle(() => brindle.createEncoder(16000, settings), code);
        }
        assert.throws(() => brindle.encodeMessage(pcm, 16000, { bitrate: 8000 }), TypeError);
        assert.throws(() => brindle.encodeMessage(pcm, 16000, { voiceMessage: 1 }), TypeError);
        assert.throws(() => brindle.encodeMessage(pcm, 16000, 'fast'), TypeError);
    });

    test('sample rates the C interface refuses, and rates that are not numbers', () => {
        for (const rate of [0, -16000, 11025, 22050, 96000, 16000.5, NaN, Infinity, 2 ** 31]) {
            throwsBrindle(() => brindle.encodeMessage(pcm, rate), -2);
        }
        for (const rate of [0, 7999, 48001, -1, 8000.5, NaN, 2 ** 32]) {
            throwsBrindle(() => brindle.decodeMessage(reference, rate), -2);
            throwsBrindle(() => brindle.createMessageDecoder(rate), -2);
            throwsBrindle(() => brindle.createDecoder(rate), -2);
        }
        for (const rate of ['16000', null, undefined, {}, 16000n]) {
            assert.throws(() => brindle.encodeMessage(pcm, rate), TypeError);
            assert.throws(() => brindle.decodeMessage(reference, rate), TypeError);
        }
    });

    test('PCM and bytes of the wrong type', () => {
        for (const bad of [new Float32Array(320), new Uint8Array(640), Array.from(pcm), null, undefined, 'pcm', pcm.buffer]) {
            assert.throws(() => brindle.encodeMessage(bad, 16000), TypeError);
        }
        for (const bad of [Array.from(reference), null, undefined, 'bvm', new Int16Array(8), 42]) {
            assert.throws(() => brindle.decodeMessage(bad, 16000), TypeError);
        }
        // An ArrayBuffer and a Node Buffer are bytes too.
        samePcm(brindle.decodeMessage(reference.slice().buffer, 16000).pcm, brindle.decodeMessage(Buffer.from(reference), 16000).pcm, 'buffers');
    });

    test('after every refusal the module still codes as before', () => {
        sameBytes(brindle.encodeMessage(pcm, 16000), reference, 'stream after errors');
        // An empty message is valid: the flush alone.
        const empty = brindle.decodeMessage(brindle.encodeMessage(new Int16Array(0), 16000), 16000);
        assert.equal(empty.damagedAt, -1);
    });
});

describe('hostile byte arrays', () => {
    const rate = 16000;
    const message = brindle.encodeMessage(speech(rate, 1.5), rate, { bitRate: 16000 });
    const offsets = recordOffsets(message);
    const prefixPcm = (end) => brindle.decodeMessage(message.subarray(0, end), rate).pcm;

    test('empty and one-byte streams', () => {
        const empty = brindle.decodeMessage(new Uint8Array(0), rate);
        assert.deepEqual([empty.pcm.length, empty.damagedAt], [0, -1]);
        const one = brindle.decodeMessage(new Uint8Array([7]), rate);
        assert.deepEqual([one.pcm.length, one.damagedAt], [0, 0]);
    });

    test('a stream cut inside a record keeps every record before it', () => {
        for (const k of [1, 5, offsets.length - 1]) {
            const start = offsets[k];
            for (const cut of [start + 1, start + 2, start + 5]) {
                const got = brindle.decodeMessage(message.subarray(0, cut), rate);
                assert.equal(got.damagedAt, start, `cut at ${cut}`);
                samePcm(got.pcm, prefixPcm(start), `cut at ${cut}`);
                const native = nativeDecode(message.subarray(0, cut), rate);
                assert.equal(native.damagedAt, start);
                samePcm(got.pcm, native.pcm, `native, cut at ${cut}`);
            }
        }
    });

    test('impossible record lengths end the stream where they stand', () => {
        const at = offsets[4];
        for (const length of [0xffff, 0x8000, 1025, 30000]) {
            const bytes = message.slice();
            bytes[at] = length & 0xff;
            bytes[at + 1] = length >> 8;
            const got = brindle.decodeMessage(bytes, rate);
            assert.equal(got.damagedAt, at, `length ${length}`);
            samePcm(got.pcm, prefixPcm(at), `length ${length}`);
            const native = nativeDecode(bytes, rate);
            assert.equal(native.damagedAt, at);
        }
    });

    test('random bytes and corrupted packets decode as natively, in one piece or many', () => {
        const rnd = prng(16);
        const inputs = [];
        for (let i = 0; i < 12; i++) {
            const b = new Uint8Array(Math.floor(rnd() * 3000));
            for (let k = 0; k < b.length; k++) b[k] = Math.floor(rnd() * 256);
            inputs.push(b);
        }
        // Valid framing around payloads with random bytes changed: the
        // decoder must conceal, not stop.
        for (let i = 0; i < 12; i++) {
            const b = message.slice();
            for (let k = 0; k < 40; k++) {
                const r = Math.floor(rnd() * (offsets.length - 1));
                const len = b[offsets[r]] | (b[offsets[r] + 1] << 8);
                if (len > 0) b[offsets[r] + 2 + Math.floor(rnd() * len)] = Math.floor(rnd() * 256);
            }
            inputs.push(b);
        }
        // Records of short, zero-length and all-ones packets.
        inputs.push(new Uint8Array([0, 0, 1, 0, 0xff, 3, 0, 0xff, 0xff, 0xff, 2, 0, 0, 0]));
        for (const bytes of inputs) {
            const got = brindle.decodeMessage(bytes, rate);
            const native = nativeDecode(bytes, rate);
            assert.equal(got.damagedAt, native.damagedAt);
            samePcm(got.pcm, native.pcm, `hostile input of ${bytes.length} bytes`);

            const dec = brindle.createMessageDecoder(rate);
            const parts = [];
            for (let at = 0; at < bytes.length; ) {
                const n = 1 + Math.floor(rnd() * 700);
                parts.push(dec.read(bytes.subarray(at, at + n)));
                at += n;
            }
            assert.equal(dec.finish().damagedAt, got.damagedAt);
            dec.free();
            samePcm(Int16Array.from(parts.flatMap((p) => Array.from(p))), got.pcm, 'streamed');
        }
    });

    test('packet-level entry points take garbage without harm', () => {
        const dec = brindle.createDecoder(rate);
        const rnd = prng(7);
        for (let i = 0; i < 50; i++) {
            const p = new Uint8Array(Math.floor(rnd() * 2000));
            for (let k = 0; k < p.length; k++) p[k] = Math.floor(rnd() * 256);
            const out = dec.decode(p);
            assert.ok(out.length % 1 === 0 && out.length <= 5 * (rate / 50 + 1));
            try {
                const info = brindle.packetInfo(p);
                assert.ok(info.frames >= 1 && info.frames <= 5);
            } catch (e) {
                assert.equal(e.code, -14);
            }
        }
        assert.ok(dec.decode(null).length > 0, 'a lost packet is concealed');
        dec.free();
    });
});

describe('streaming objects', () => {
    const rate = 48000;
    const pcm = speech(rate, 2);
    const whole = brindle.encodeMessage(pcm, rate);

    test('the message encoder gives the same stream in pieces of any size', () => {
        const enc = brindle.createMessageEncoder(rate);
        const rnd = prng(3);
        const parts = [];
        for (let at = 0; at < pcm.length; ) {
            const n = [0, 1, 7, 959, 960, 961, 5000][Math.floor(rnd() * 7)];
            parts.push(enc.write(pcm.subarray(at, at + n)));
            at += n;
        }
        parts.push(enc.finish());
        sameBytes(Buffer.concat(parts), whole, 'pieces');
        throwsBrindle(() => enc.write(pcm.subarray(0, 960)), -15);
        enc.free();
        assert.throws(() => enc.write(pcm), /freed/);
        enc.free();
    });

    test('the message decoder counts records and gives the whole PCM', () => {
        const dec = brindle.createMessageDecoder(rate);
        const parts = [];
        for (let at = 0; at < whole.length; at += 77) parts.push(dec.read(whole.subarray(at, at + 77)));
        assert.deepEqual(dec.finish(), { damagedAt: -1 });
        assert.equal(dec.records, recordOffsets(whole).length);
        samePcm(Int16Array.from(parts.flatMap((p) => Array.from(p))), brindle.decodeMessage(whole, rate).pcm, 'streamed');
        dec.free();
        assert.throws(() => dec.read(whole), /freed/);
    });

    test('packet encoder and decoder', () => {
        const enc = brindle.createEncoder(16000, { bitRate: 16000 });
        assert.equal(enc.packetSamples, 320);
        throwsBrindle(() => enc.encode(new Int16Array(319)), -10);
        const input = speech(16000, 1);
        const dec = brindle.createDecoder(16000);
        const packets = [];
        for (let at = 0; at + 320 <= input.length; at += 320) packets.push(enc.encode(input.subarray(at, at + 320)));
        for (const p of packets) {
            assert.ok(p.length > 0 && p.length <= 1024);
            assert.equal(dec.decode(p).length, 320);
        }
        assert.deepEqual(brindle.packetInfo(packets[10]), { frames: 1, internalRate: 16000 });

        enc.setSettings({ packetMs: 60 });
        assert.equal(enc.packetSamples, 960);
        assert.deepEqual(enc.getSettings(), { ...brindle.defaultSettings(), bitRate: 16000, packetMs: 60 });
        const three = enc.encode(input.subarray(0, 960));
        assert.equal(brindle.packetInfo(three).frames, 3);
        assert.equal(dec.decode(three).length, 960);
        assert.equal(dec.decode(null).length, 960, 'a lost packet lasts as long as the last one');
        throwsBrindle(() => enc.setSettings({ complexity: 9 }), -4);
        assert.equal(enc.getSettings().complexity, brindle.defaultSettings().complexity, 'a refused change changes nothing');
        enc.reset();
        dec.reset();
        enc.free();
        dec.free();
        assert.throws(() => enc.encode(input.subarray(0, 960)), /freed/);
        assert.throws(() => dec.decode(null), /freed/);
    });
});
