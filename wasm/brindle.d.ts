/** Encoder settings: the fields of the C interface's BrindleEncoderSettings. */
export interface Settings {
    /** bit/s, 5000..100000 (default 12500) */
    bitRate: number;
    /** 0, 1 or 2 (default 2) */
    complexity: number;
    /** 0: chosen from the bit rate; or 8000, 12000, 16000, 24000 Hz fixed (default 0) */
    internalRate: number;
    /** 8000, 12000, 16000 or 24000 Hz: the widest band coded (default 24000) */
    maxInternalRate: number;
    /** 20, 40, 60, 80 or 100 (default 20) */
    packetMs: number;
    /** 0..100 (default 0) */
    expectedLossPercent: number;
    /** in-band redundancy, 0 or 1 (default 0) */
    fec: number;
    /** discontinuous transmission, 0 or 1 (default 0) */
    dtx: number;
}

/** Settings as callers give them: any subset; `voiceMessage` starts from the
 * voice-message interface's settings for the sample rate instead of the
 * defaults. `fec` and `dtx` also take booleans. */
export type SettingsInput = Partial<Omit<Settings, 'fec' | 'dtx'>> & {
    fec?: number | boolean;
    dtx?: number | boolean;
    voiceMessage?: boolean;
};

/** An error reported by the codec; `code` is the C interface's BrindleError (negative). */
export class BrindleError extends Error {
    readonly code: number;
    constructor(code: number, message: string);
}

export interface DecodedMessage {
    pcm: Int16Array;
    /** Byte offset of the first damaged or cut-short record, -1 for an intact stream. */
    damagedAt: number;
}

export interface MessageEncoder {
    readonly sampleRate: number;
    /** Takes any number of samples; returns the records of the packets they complete. */
    write(pcm: Int16Array): Uint8Array;
    /** Ends the message (pads and flushes); later writes throw. */
    finish(): Uint8Array;
    free(): void;
}

export interface MessageDecoder {
    readonly sampleRate: number;
    /** Takes the next bytes of a stream (records may be split); returns the PCM of the records completed. */
    read(bytes: Uint8Array | ArrayBuffer): Int16Array;
    /** Declares the end of the stream. */
    finish(): { damagedAt: number };
    readonly damagedAt: number;
    readonly records: number;
    free(): void;
}

export interface PacketEncoder {
    readonly sampleRate: number;
    readonly packetSamples: number;
    /** Exactly packetSamples samples in; one packet out (empty when DTX sends nothing). */
    encode(pcm: Int16Array): Uint8Array;
    getSettings(): Settings;
    /** Changes the fields given, from the next packet. */
    setSettings(changes: SettingsInput): void;
    reset(): void;
    free(): void;
}

export interface PacketDecoder {
    readonly sampleRate: number;
    /** Decodes one packet; null conceals a lost one. */
    decode(packet: Uint8Array | ArrayBuffer | null): Int16Array;
    reset(): void;
    free(): void;
}

export interface Brindle {
    /** The library version, "MAJOR.MINOR.PATCH". */
    readonly version: string;
    /** The record stream of a whole message (16-bit little-endian length, then the packet). */
    encodeMessage(pcm: Int16Array, sampleRate: number, settings?: SettingsInput): Uint8Array;
    decodeMessage(bytes: Uint8Array | ArrayBuffer, sampleRate: number): DecodedMessage;
    createMessageEncoder(sampleRate: number, settings?: SettingsInput): MessageEncoder;
    createMessageDecoder(sampleRate: number): MessageDecoder;
    createEncoder(sampleRate: number, settings?: SettingsInput): PacketEncoder;
    createDecoder(sampleRate: number): PacketDecoder;
    packetInfo(packet: Uint8Array | ArrayBuffer): { frames: number; internalRate: number };
    defaultSettings(): Settings;
    voiceMessageSettings(sampleRate: number): Settings;
    /** The C interface's message for an error code. */
    strerror(code: number): string;
    BrindleError: typeof BrindleError;
}

export function voiceMessageSettings(sampleRate: number): Settings;

/** Loads the WebAssembly core; resolves to the Brindle interface. */
export default function createBrindle(): Promise<Brindle>;
