// Brindle for browsers and Node: the library's C interface compiled to
// WebAssembly, wrapped so that JavaScript deals in Int16Array PCM and
// Uint8Array bytes. Every object that owns codec memory has free().
//
//   import createBrindle from 'brindle';
//   const brindle = await createBrindle();
//   const bytes = brindle.encodeMessage(pcm, 48000, { bitRate: 12500 });
//   const { pcm: back, damagedAt } = brindle.decodeMessage(bytes, 48000);

import createCore from './brindle-core.js';

// The encoder settings in the order of the C record's int32 fields, with the
// error each field reports when it is not accepted.
const FIELDS = [
    ['bitRate', -3],
    ['complexity', -4],
    ['internalRate', -5],
    ['maxInternalRate', -5],
    ['packetMs', -6],
    ['expectedLossPercent', -7],
    ['fec', -8],
    ['dtx', -9],
];
const SETTINGS_BYTES = FIELDS.length * 4;

const ERR_SAMPLE_RATE = -2;
const ERR_FRAME_SIZE = -10;
const ERR_OUT_OF_MEMORY = -13;
const ERR_DAMAGED_STREAM = -14;

const MAX_PACKET_BYTES = 1024;
const maxPacketSamples = (rate) => 5 * (Math.floor(rate / 50) + 1);

// PCM and bytes pass through the WebAssembly memory in pieces of this size,
// so that long messages need no copy of their whole length there.
const PCM_CHUNK_SAMPLES = 1 << 16;
const BYTE_CHUNK = 1 << 16;

/** An error reported by the codec: `code` is the C interface's BrindleError. */
export class BrindleError extends Error {
    constructor(code, message) {
        super(message);
        this.name = 'BrindleError';
        this.code = code;
    }
}

const isInt32 = (v) => typeof v === 'number' && Number.isInteger(v) && v >= -0x80000000 && v <= 0x7fffffff;

function concatBytes(parts, total) {
    const out = new Uint8Array(total);
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

function concatPcm(parts, total) {
    const out = new Int16Array(total);
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

function checkPcm(pcm) {
    if (!(pcm instanceof Int16Array)) throw new TypeError('pcm must be an Int16Array');
}

function asBytes(bytes) {
    if (bytes instanceof Uint8Array) return bytes;
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    throw new TypeError('bytes must be a Uint8Array or an ArrayBuffer');
}

/** The settings that the voice-message interface gives its encoder at a caller rate. */
export function voiceMessageSettings(sampleRate) {
    const narrow = sampleRate === 8000;
    let maxInternalRate = 8000;
    if (sampleRate >= 24000) maxInternalRate = 24000;
    else if (sampleRate >= 16000) maxInternalRate = 16000;
    else if (sampleRate >= 12000) maxInternalRate = 12000;
    return {
        bitRate: narrow ? 8000 : 12500,
        complexity: narrow ? 1 : 0,
        // The voice-message encoder's band at these bit rates (it never
        // switches there); the C interface's automatic choice differs.
        internalRate: narrow ? 8000 : 12000,
        maxInternalRate,
        packetMs: 20,
        expectedLossPercent: 0,
        fec: 0,
        dtx: 0,
    };
}

function wrap(core) {
    const u8 = () => core.HEAPU8;
    const utf8 = new TextDecoder();

    function cString(ptr) {
        const heap = u8();
        let end = ptr;
        while (heap[end] !== 0) end++;
        return utf8.decode(heap.subarray(ptr, end));
    }

    const strerror = (code) => cString(core._brindle_strerror(code));
    const fail = (code) => new BrindleError(code, strerror(code));

    function alloc(bytes) {
        const p = core._malloc(Math.max(bytes, 8));
        if (p === 0) throw fail(ERR_OUT_OF_MEMORY);
        return p;
    }

    // Runs body(ptr...) with scratch blocks of the given sizes, freed after.
    function withScratch(sizes, body) {
        const ptrs = [];
        try {
            for (const s of sizes) ptrs.push(alloc(s));
            return body(...ptrs);
        } finally {
            for (const p of ptrs) core._free(p);
        }
    }

    function checkRate(sampleRate) {
        if (typeof sampleRate !== 'number') throw new TypeError('sampleRate must be a number');
        if (!isInt32(sampleRate)) throw fail(ERR_SAMPLE_RATE);
    }

    const readSettings = (ptr) => {
        const v = new Int32Array(u8().buffer, ptr, FIELDS.length);
        const out = {};
        FIELDS.forEach(([name], i) => {
            out[name] = v[i];
        });
        return out;
    };

    // Fills the C record at ptr: base (the C defaults when null), then the
    // voice-message settings if asked for, then the fields given.
    function writeSettings(ptr, sampleRate, settings, base) {
        if (base) {
            const v = new Int32Array(u8().buffer, ptr, FIELDS.length);
            FIELDS.forEach(([name], i) => {
                v[i] = base[name];
            });
        } else {
            core._brindle_encoder_settings_init(ptr);
        }
        if (settings === undefined || settings === null) return;
        if (typeof settings !== 'object' || Array.isArray(settings)) throw new TypeError('settings must be an object');
        for (const key of Object.keys(settings)) {
            if (key !== 'voiceMessage' && !FIELDS.some(([name]) => name === key)) {
                throw new TypeError(`unknown setting "${key}"`);
            }
        }
        const values = [];
        if (settings.voiceMessage !== undefined && typeof settings.voiceMessage !== 'boolean') {
            throw new TypeError('voiceMessage must be true or false');
        }
        const vm = settings.voiceMessage ? voiceMessageSettings(sampleRate) : null;
        FIELDS.forEach(([name, code], i) => {
            let x = settings[name];
            if (x === undefined) {
                if (vm) values.push([i, vm[name]]);
                return;
            }
            if (typeof x === 'boolean' && (name === 'fec' || name === 'dtx')) x = x ? 1 : 0;
            if (!isInt32(x)) throw fail(code);
            values.push([i, x]);
        });
        const v = new Int32Array(u8().buffer, ptr, FIELDS.length);
        for (const [i, x] of values) v[i] = x;
    }

    // Creates a C object through create(errorPtr), throwing its error.
    function create(createFn) {
        return withScratch([4], (errPtr) => {
            const handle = createFn(errPtr);
            if (handle === 0) {
                const code = new Int32Array(u8().buffer, errPtr, 1)[0];
                throw fail(code < 0 ? code : ERR_OUT_OF_MEMORY);
            }
            return handle;
        });
    }

    function newWriter(sampleRate, settings) {
        checkRate(sampleRate);
        return withScratch([SETTINGS_BYTES], (s) => {
            writeSettings(s, sampleRate, settings, null);
            return create((err) => core._brindle_message_writer_create(sampleRate, s, err));
        });
    }

    function newReader(sampleRate) {
        checkRate(sampleRate);
        return create((err) => core._brindle_message_reader_create(sampleRate, err));
    }

    // A message writer with its exchange buffers.
    class Writer {
        constructor(sampleRate, settings) {
            this.handle = newWriter(sampleRate, settings);
            this.pcm = 0;
            this.out = 0;
            this.capacity = 0;
            try {
                this.pcm = alloc(PCM_CHUNK_SAMPLES * 2);
                this.room(PCM_CHUNK_SAMPLES);
            } catch (e) {
                this.free();
                throw e;
            }
        }

        live() {
            if (this.handle === 0) throw new Error('this Brindle object has been freed');
        }

        // Makes the output buffer hold what the next write of samples (or
        // the finish, samples 0) can produce; returns that bound.
        room(samples) {
            const bound = core._brindle_message_write_bound(this.handle, samples);
            if (bound < 0) throw fail(bound);
            if (bound > this.capacity) {
                const grown = alloc(bound);
                core._free(this.out);
                this.out = grown;
                this.capacity = bound;
            }
            return bound;
        }

        write(pcm) {
            this.live();
            checkPcm(pcm);
            const parts = [];
            let total = 0;
            for (let at = 0; at < pcm.length; at += PCM_CHUNK_SAMPLES) {
                const piece = pcm.subarray(at, Math.min(at + PCM_CHUNK_SAMPLES, pcm.length));
                this.room(piece.length);
                new Int16Array(u8().buffer, this.pcm, piece.length).set(piece);
                const n = core._brindle_message_write(this.handle, this.pcm, piece.length, this.out, this.capacity);
                if (n < 0) throw fail(n);
                parts.push(u8().slice(this.out, this.out + n));
                total += n;
            }
            return concatBytes(parts, total);
        }

        finish() {
            this.live();
            this.room(0);
            const n = core._brindle_message_finish(this.handle, this.out, this.capacity);
            if (n < 0) throw fail(n);
            return u8().slice(this.out, this.out + n);
        }

        free() {
            core._brindle_message_writer_destroy(this.handle);
            core._free(this.pcm);
            core._free(this.out);
            this.handle = this.pcm = this.out = 0;
        }
    }

    // A message reader with its exchange buffers.
    class Reader {
        constructor(sampleRate) {
            this.handle = newReader(sampleRate);
            this.data = this.pcm = this.consumed = 0;
            try {
                this.capacity = Math.max(maxPacketSamples(sampleRate), PCM_CHUNK_SAMPLES);
                this.data = alloc(BYTE_CHUNK);
                this.pcm = alloc(this.capacity * 2);
                this.consumed = alloc(4);
            } catch (e) {
                this.free();
                throw e;
            }
        }

        live() {
            if (this.handle === 0) throw new Error('this Brindle object has been freed');
        }

        // Decodes the records completed by bytes; stops quietly at damage.
        read(bytes) {
            this.live();
            bytes = asBytes(bytes);
            const parts = [];
            let total = 0;
            for (let at = 0; at < bytes.length; at += BYTE_CHUNK) {
                const piece = bytes.subarray(at, Math.min(at + BYTE_CHUNK, bytes.length));
                u8().set(piece, this.data);
                let off = 0;
                while (off < piece.length) {
                    const n = core._brindle_message_read(this.handle, this.data + off, piece.length - off, this.consumed,
                        this.pcm, this.capacity);
                    if (n === ERR_DAMAGED_STREAM) return concatPcm(parts, total);
                    if (n < 0) throw fail(n);
                    const taken = new Int32Array(u8().buffer, this.consumed, 1)[0];
                    if (n > 0) {
                        parts.push(new Int16Array(u8().buffer, this.pcm, n).slice());
                        total += n;
                    }
                    if (taken <= 0 && n === 0) break;
                    off += taken;
                }
            }
            return concatPcm(parts, total);
        }

        finish() {
            this.live();
            core._brindle_message_reader_finish(this.handle);
            return this.damagedAt;
        }

        get damagedAt() {
            this.live();
            return Number(core._brindle_message_reader_damage_offset(this.handle));
        }

        get records() {
            this.live();
            return Number(core._brindle_message_reader_records(this.handle));
        }

        free() {
            core._brindle_message_reader_destroy(this.handle);
            core._free(this.data);
            core._free(this.pcm);
            core._free(this.consumed);
            this.handle = this.data = this.pcm = this.consumed = 0;
        }
    }

    function encodeMessage(pcm, sampleRate, settings) {
        checkPcm(pcm);
        const w = new Writer(sampleRate, settings);
        try {
            const body = w.write(pcm);
            const tail = w.finish();
            return concatBytes([body, tail], body.length + tail.length);
        } finally {
            w.free();
        }
    }

    function decodeMessage(bytes, sampleRate) {
        bytes = asBytes(bytes);
        const r = new Reader(sampleRate);
        try {
            const pcm = r.read(bytes);
            return { pcm, damagedAt: r.finish() };
        } finally {
            r.free();
        }
    }

    /** Streaming message encoder: write() PCM as it arrives, finish() once. */
    function createMessageEncoder(sampleRate, settings) {
        const w = new Writer(sampleRate, settings);
        return {
            sampleRate,
            write: (pcm) => w.write(pcm),
            finish: () => w.finish(),
            free: () => w.free(),
        };
    }

    /** Streaming message decoder: read() bytes in any pieces, finish() at the end. */
    function createMessageDecoder(sampleRate) {
        const r = new Reader(sampleRate);
        return {
            sampleRate,
            read: (bytes) => r.read(bytes),
            finish: () => ({ damagedAt: r.finish() }),
            get damagedAt() {
                return r.damagedAt;
            },
            get records() {
                return r.records;
            },
            free: () => r.free(),
        };
    }

    /** Packet encoder: one packet of packetSamples samples per encode(). */
    function createEncoder(sampleRate, settings) {
        checkRate(sampleRate);
        const handle = withScratch([SETTINGS_BYTES], (s) => {
            writeSettings(s, sampleRate, settings, null);
            return create((err) => core._brindle_encoder_create(sampleRate, s, err));
        });
        let pcm = 0;
        let out = 0;
        let settingsPtr = 0;
        let h = handle;
        const free = () => {
            core._brindle_encoder_destroy(h);
            core._free(pcm);
            core._free(out);
            core._free(settingsPtr);
            h = pcm = out = settingsPtr = 0;
        };
        const live = () => {
            if (h === 0) throw new Error('this Brindle object has been freed');
        };
        let packetSamples;
        try {
            packetSamples = core._brindle_encoder_packet_samples(h);
            pcm = alloc(packetSamples * 2);
            out = alloc(MAX_PACKET_BYTES);
            settingsPtr = alloc(SETTINGS_BYTES);
        } catch (e) {
            free();
            throw e;
        }
        const getSettings = () => {
            live();
            const st = core._brindle_encoder_get(h, settingsPtr);
            if (st < 0) throw fail(st);
            return readSettings(settingsPtr);
        };
        return {
            sampleRate,
            get packetSamples() {
                live();
                return core._brindle_encoder_packet_samples(h);
            },
            encode(samples) {
                live();
                checkPcm(samples);
                if (samples.length !== packetSamples) throw fail(ERR_FRAME_SIZE);
                new Int16Array(u8().buffer, pcm, samples.length).set(samples);
                const n = core._brindle_encode(h, pcm, samples.length, out, MAX_PACKET_BYTES);
                if (n < 0) throw fail(n);
                return u8().slice(out, out + n);
            },
            getSettings,
            // Changes the fields given; the others keep their values.
            setSettings(changes) {
                live();
                const current = getSettings();
                writeSettings(settingsPtr, sampleRate, changes, current);
                const st = core._brindle_encoder_set(h, settingsPtr);
                if (st < 0) throw fail(st);
                const next = core._brindle_encoder_packet_samples(h);
                if (next !== packetSamples) {
                    const grown = alloc(next * 2);
                    core._free(pcm);
                    pcm = grown;
                    packetSamples = next;
                }
            },
            reset() {
                live();
                const st = core._brindle_encoder_reset(h);
                if (st < 0) throw fail(st);
            },
            free,
        };
    }

    /** Packet decoder: decode(packet) or decode(null) for a lost packet. */
    function createDecoder(sampleRate) {
        checkRate(sampleRate);
        let h = create((err) => core._brindle_decoder_create(sampleRate, err));
        const capacity = maxPacketSamples(sampleRate);
        let pcm = 0;
        let data = 0;
        let dataCapacity = MAX_PACKET_BYTES;
        const free = () => {
            core._brindle_decoder_destroy(h);
            core._free(pcm);
            core._free(data);
            h = pcm = data = 0;
        };
        const live = () => {
            if (h === 0) throw new Error('this Brindle object has been freed');
        };
        try {
            pcm = alloc(capacity * 2);
            data = alloc(dataCapacity);
        } catch (e) {
            free();
            throw e;
        }
        return {
            sampleRate,
            decode(packet) {
                live();
                let n;
                if (packet === null || packet === undefined) {
                    n = core._brindle_decode(h, 0, 0, pcm, capacity);
                } else {
                    packet = asBytes(packet);
                    if (packet.length > dataCapacity) {
                        const grown = alloc(packet.length);
                        core._free(data);
                        data = grown;
                        dataCapacity = packet.length;
                    }
                    u8().set(packet, data);
                    n = core._brindle_decode(h, data, packet.length, pcm, capacity);
                }
                if (n < 0) throw fail(n);
                return new Int16Array(u8().buffer, pcm, n).slice();
            },
            reset() {
                live();
                const st = core._brindle_decoder_reset(h);
                if (st < 0) throw fail(st);
            },
            free,
        };
    }

    /** What a packet's first frame tells: { frames, internalRate }. */
    function packetInfo(packet) {
        packet = asBytes(packet);
        return withScratch([packet.length, 8], (data, info) => {
            u8().set(packet, data);
            const st = core._brindle_packet_info(data, packet.length, info);
            if (st < 0) throw fail(st);
            const v = new Int32Array(u8().buffer, info, 2);
            return { frames: v[0], internalRate: v[1] };
        });
    }

    /** The C interface's default settings. */
    function defaultSettings() {
        return withScratch([SETTINGS_BYTES], (s) => {
            core._brindle_encoder_settings_init(s);
            return readSettings(s);
        });
    }

    return {
        version: cString(core._brindle_version()),
        encodeMessage,
        decodeMessage,
        createMessageEncoder,
        createMessageDecoder,
        createEncoder,
        createDecoder,
        packetInfo,
        defaultSettings,
        voiceMessageSettings,
        strerror,
        BrindleError,
    };
}

/** Loads the WebAssembly core; resolves to the Brindle interface. */
export default async function createBrindle() {
    return wrap(await createCore());
}
