// The voice-message page in Debian's Chromium, headless: a speech file as
// the fake microphone, a recording checked against the native library, and
// a natively written message opened in the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { nativeDecode, nativeEncode, recordOffsets, speech, wavBytes } from '../wasm/support.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const webDir = process.env.BRINDLE_WEB_DIR ?? path.join(root, 'build/wasm/web');
const tools = process.env.BRINDLE_WEB_TOOLS ?? path.join(root, 'build/web-tools');
const artifacts = process.env.BRINDLE_WEB_ARTIFACTS ?? path.join(root, 'build/web-test');
const { chromium } = createRequire(path.join(tools, 'package.json'))('playwright-core');

// The system browser: a setting, or chromium on PATH. Never a download.
const browserPath = process.env.BRINDLE_CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const RATE = 48000; // of the fake microphone's file

// Python's own static file server, as a user would serve the folder.
async function serve(dir) {
    const child = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', dir, '0'], {
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const port = await new Promise((resolve, reject) => {
        let seen = '';
        child.stdout.on('data', (d) => {
            seen += d;
            const m = /port (\d+)/.exec(seen);
            if (m) resolve(Number(m[1]));
        });
        child.on('exit', (code) => reject(new Error(`http.server exited with ${code}`)));
    });
    return { url: `http://127.0.0.1:${port}/`, close: () => child.kill() };
}

let server;
let browser;
let page;
const micWav = path.join(artifacts, 'microphone.wav');

before(async () => {
    mkdirSync(artifacts, { recursive: true });
    // Six seconds of speech; the fake device loops it.
    writeFileSync(micWav, wavBytes(speech(RATE, 6, 'c2-speech_orig_16k'), RATE));
    server = await serve(webDir);
    browser = await chromium.launch({
        executablePath: browserPath,
        headless: true,
        args: [
            '--use-fake-device-for-media-stream',
            '--use-fake-ui-for-media-stream',
            `--use-file-for-fake-audio-capture=${micWav}`,
            '--autoplay-policy=no-user-gesture-required',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
    });
    const context = await browser.newContext({ acceptDownloads: true });
    await context.grantPermissions(['microphone'], { origin: server.url.replace(/\/$/, '') });
    page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    assert.deepEqual(errors, []);
});

after(async () => {
    await browser?.close();
    await server?.close();
});

const pagePcm = () => page.evaluate(() => Array.from(window.brindlePage.decoded.pcm));

const sameSamples = (a, b, what) => {
    assert.equal(a.length, b.length, `${what}: sample counts differ`);
    const i = a.findIndex((v, k) => v !== b[k]);
    assert.equal(i, -1, `${what}: first differing sample at ${i}`);
};

describe('the voice-message page', () => {
    test('records the fake microphone, shows its size and duration, and saves a message the native library decodes', async () => {
        await page.selectOption('#bit-rate', '16000');
        await page.selectOption('#complexity', '1');
        await page.click('#record');
        await page.waitForFunction(() => window.brindlePage.recording && window.brindlePage.bytes > 0, null, { timeout: 15000 });
        await page.waitForTimeout(3000);
        const live = await page.evaluate(() => Number(document.getElementById('duration').dataset.seconds));
        assert.ok(live > 1, `duration shown while recording: ${live} s`);
        await page.click('#stop');
        await page.waitForFunction(() => !window.brindlePage.recording && window.brindlePage.decoded, null, { timeout: 15000 });

        const rate = await page.evaluate(() => window.brindlePage.rate);
        assert.ok([44100, 48000].includes(rate), `coded at ${rate} Hz`);
        const shown = await page.evaluate(() => ({
            seconds: Number(document.getElementById('duration').dataset.seconds),
            bytes: Number(document.getElementById('size').dataset.bytes),
            bitrate: document.getElementById('bitrate').textContent,
            samples: window.brindlePage.samples,
            decodedSamples: Number(document.getElementById('decoded').dataset.samples),
            level: Number(document.getElementById('decoded').dataset.level),
            damagedAt: window.brindlePage.decoded.damagedAt,
        }));
        await page.screenshot({ path: path.join(artifacts, 'after-recording.png'), fullPage: true });

        assert.ok(shown.seconds >= 2.5 && shown.seconds <= 8, `duration ${shown.seconds} s`);
        assert.equal(shown.seconds, shown.samples / rate);
        const kbits = (shown.bytes * 8) / shown.seconds / 1000;
        assert.equal(shown.bitrate, `${kbits.toFixed(1)} kbit/s`);
        assert.ok(kbits > 8 && kbits < 24, `bit rate ${kbits} kbit/s at a 16 kbit/s setting`);
        // The message decodes to all that was recorded plus the codec's flush.
        assert.ok(shown.decodedSamples >= shown.samples && shown.decodedSamples < shown.samples + rate / 5,
            `${shown.decodedSamples} samples decoded of ${shown.samples} recorded`);
        assert.ok(shown.level > -40 && shown.level < -3, `decoded level ${shown.level} dBFS`);
        assert.equal(shown.damagedAt, -1);

        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
        const saved = path.join(artifacts, 'recorded.bvm');
        await download.saveAs(saved);
        const bytes = readFileSync(saved);
        assert.equal(bytes.length, shown.bytes);
        const native = nativeDecode(null, rate, saved);
        assert.equal(native.damagedAt, -1);
        sameSamples(await pagePcm(), Array.from(native.pcm), 'page against native decoding of the download');

        // The worker coded what it heard with the chosen settings, exactly as
        // the native library codes the same samples.
        const heard = Int16Array.from(await page.evaluate(() => Array.from(window.brindlePage.recorded)));
        assert.equal(heard.length, shown.samples);
        const again = nativeEncode(heard, rate, { bitRate: 16000, complexity: 1 }).bytes;
        assert.ok(Buffer.from(again).equals(bytes), 'the download equals the native encoding of the recorded PCM');
        // And the decoded level is the level of what was heard.
        const heardDb = 20 * Math.log10(Math.sqrt(heard.reduce((a, v) => a + v * v, 0) / heard.length) / 32768);
        assert.ok(Math.abs(shown.level - heardDb) < 3, `decoded ${shown.level} dBFS, heard ${heardDb} dBFS`);
    });

    test('opens a natively written message and decodes it sample for sample as the native decoder', async () => {
        const file = path.join(artifacts, 'native.bvm');
        writeFileSync(file, nativeEncode(speech(24000, 3, 'c2-big_dog'), 24000, { bitRate: 10000 }).bytes);
        await page.setInputFiles('#open', file);
        await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Opened native.bvm'), null, { timeout: 15000 });
        const native = nativeDecode(null, await page.evaluate(() => window.brindlePage.rate), file);
        assert.equal(native.damagedAt, -1);
        assert.equal(await page.evaluate(() => window.brindlePage.decoded.damagedAt), -1);
        sameSamples(await pagePcm(), Array.from(native.pcm), 'page against native');
        const player = await page.evaluate(() => document.getElementById('player').src);
        assert.match(player, /^blob:/);

        // Cut inside a record, it plays up to there and says where, as natively.
        const whole = readFileSync(file);
        const offsets = recordOffsets(whole);
        const at = offsets[offsets.length >> 1];
        const cut = path.join(artifacts, 'cut.bvm');
        writeFileSync(cut, whole.subarray(0, at + 3));
        await page.setInputFiles('#open', cut);
        await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Opened cut.bvm'), null, { timeout: 15000 });
        const nativeCut = nativeDecode(null, await page.evaluate(() => window.brindlePage.rate), cut);
        assert.equal(nativeCut.damagedAt, at);
        assert.equal(await page.evaluate(() => window.brindlePage.decoded.damagedAt), at);
        assert.match(await page.textContent('#decoded'), new RegExp(`damaged from byte ${at} on`));
        sameSamples(await pagePcm(), Array.from(nativeCut.pcm), 'cut message, page against native');
    });
});
