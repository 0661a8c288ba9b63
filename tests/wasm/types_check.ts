// Compiled with tsc --noEmit --strict by scripts/test-web: the declarations
// in brindle.d.ts describe the module as the tests use it. (Not run.)
import createBrindle, { BrindleError, type Settings, type SettingsInput } from 'brindle';

async function use(): Promise<void> {
    const brindle = await createBrindle();
    const pcm = new Int16Array(48000);
    const settings: SettingsInput = { bitRate: 12500, complexity: 2, fec: true, dtx: 0, voiceMessage: false };
    const bytes: Uint8Array = brindle.encodeMessage(pcm, 48000, settings);
    const { pcm: back, damagedAt }: { pcm: Int16Array; damagedAt: number } = brindle.decodeMessage(bytes, 48000);
    const full: Settings = brindle.defaultSettings();
    const vm: Settings = brindle.voiceMessageSettings(16000);

    const enc = brindle.createMessageEncoder(48000, { packetMs: 40 });
    const part: Uint8Array = enc.write(pcm);
    const tail: Uint8Array = enc.finish();
    enc.free();
    const dec = brindle.createMessageDecoder(48000);
    const got: Int16Array = dec.read(bytes.buffer as ArrayBuffer);
    const end: number = dec.finish().damagedAt + dec.records + dec.damagedAt;
    dec.free();

    const packets = brindle.createEncoder(16000);
    const packet: Uint8Array = packets.encode(new Int16Array(packets.packetSamples));
    packets.setSettings({ bitRate: 8000 });
    const now: Settings = packets.getSettings();
    packets.reset();
    packets.free();
    const player = brindle.createDecoder(16000);
    const out: Int16Array = player.decode(null);
    const info: { frames: number; internalRate: number } = brindle.packetInfo(packet);
    player.free();

    try {
        brindle.encodeMessage(pcm, 11025);
    } catch (e) {
        if (e instanceof BrindleError) console.log(e.code, e.message, brindle.strerror(e.code));
    }
    console.log(back, damagedAt, full, vm, part, tail, got, end, now, out, info, brindle.version);
}
void use;
