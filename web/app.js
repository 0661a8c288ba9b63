// The voice-message page: records from the microphone through an
// AudioWorklet, encodes in a worker while recording, then decodes the
// message for playback; saves and opens .bvm files.
import createBrindle from './brindle.js';

// The page codes at the audio device's own rate when the codec takes it
// (44100 and 48000 Hz are the usual ones), else at 48000 Hz, to which the
// browser resamples. Messages are decoded at the rate last recorded at.
const CODEC_RATES = [8000, 12000, 16000, 24000, 32000, 44100, 48000];
let rate = 48000;

const $ = (id) => document.getElementById(id);
const ui = {
    bitRate: $('bit-rate'),
    complexity: $('complexity'),
    record: $('record'),
    stop: $('stop'),
    duration: $('duration'),
    size: $('size'),
    bitrate: $('bitrate'),
    decoded: $('decoded'),
    player: $('player'),
    download: $('download'),
    open: $('open'),
    status: $('status'),
};

// What the page holds, readable from outside (the browser tests use it).
const state = { recording: false, message: null, decoded: null, recorded: null, samples: 0, bytes: 0, rate };
window.brindlePage = state;

function status(text, error = false) {
    ui.status.textContent = text;
    ui.status.classList.toggle('error', error);
}

function showStats(samples, bytes) {
    const seconds = samples / rate;
    ui.duration.textContent = `${seconds.toFixed(1)} s`;
    ui.duration.dataset.seconds = String(seconds);
    ui.size.textContent = `${bytes} bytes`;
    ui.size.dataset.bytes = String(bytes);
    ui.bitrate.textContent = seconds > 0 ? `${((bytes * 8) / seconds / 1000).toFixed(1)} kbit/s` : '–';
}

function wav(pcm, rate) {
    const buf = new ArrayBuffer(44 + pcm.length * 2);
    const v = new DataView(buf);
    const text = (at, s) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    v.setUint32(4, 36 + pcm.length * 2, true);
    text(8, 'WAVEfmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, rate, true);
    v.setUint32(28, rate * 2, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    text(36, 'data');
    v.setUint32(40, pcm.length * 2, true);
    new Int16Array(buf, 44).set(pcm);
    return new Blob([buf], { type: 'audio/wav' });
}

function level(pcm) {
    let sum = 0;
    for (let i = 0; i < pcm.length; i++) sum += pcm[i] * pcm[i];
    const rms = Math.sqrt(sum / Math.max(1, pcm.length));
    return rms > 0 ? 20 * Math.log10(rms / 32768) : -Infinity;
}

let urls = [];
function show(message, name) {
    const { pcm, damagedAt } = brindle.decodeMessage(message, rate);
    const db = level(pcm);
    state.message = message;
    state.decoded = { pcm, damagedAt, rate, levelDb: db };
    for (const u of urls) URL.revokeObjectURL(u);
    const audioUrl = URL.createObjectURL(wav(pcm, rate));
    const bvmUrl = URL.createObjectURL(new Blob([message], { type: 'application/octet-stream' }));
    urls = [audioUrl, bvmUrl];
    ui.player.src = audioUrl;
    ui.download.href = bvmUrl;
    ui.download.download = name;
    ui.download.hidden = false;
    ui.decoded.textContent =
        `${name}: ${message.length} bytes, ${(pcm.length / rate).toFixed(2)} s decoded at ${rate} Hz, ` +
        `level ${Number.isFinite(db) ? db.toFixed(1) : '-∞'} dBFS` +
        (damagedAt >= 0 ? ` — damaged from byte ${damagedAt} on, played up to there` : '');
    ui.decoded.dataset.samples = String(pcm.length);
    ui.decoded.dataset.level = String(db);
    ui.decoded.dataset.damagedAt = String(damagedAt);
}

let worker = null;
let capture = null;

async function record() {
    ui.record.disabled = true;
    try {
        const stream = await navigator.mediaDevices.getUserMedia({
            audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        });
        let context = new AudioContext();
        if (!CODEC_RATES.includes(context.sampleRate)) {
            await context.close();
            context = new AudioContext({ sampleRate: 48000 });
        }
        rate = state.rate = context.sampleRate;
        await context.audioWorklet.addModule('capture-worklet.js');
        const source = context.createMediaStreamSource(stream);
        const node = new AudioWorkletNode(context, 'brindle-capture', { numberOfOutputs: 1, outputChannelCount: [1] });
        // A silent path to the output keeps the graph pulling the worklet.
        const mute = context.createGain();
        mute.gain.value = 0;
        source.connect(node).connect(mute).connect(context.destination);

        worker ??= new Worker(new URL('./encoder-worker.js', import.meta.url), { type: 'module' });
        const channel = new MessageChannel();
        node.port.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
        const settings = { bitRate: Number(ui.bitRate.value), complexity: Number(ui.complexity.value) };
        worker.onmessage = (e) => onWorker(e.data);
        worker.postMessage({ type: 'start', sampleRate: rate, settings, port: channel.port2 }, [channel.port2]);
        capture = { stream, context, node };
        state.recording = true;
        state.samples = state.bytes = 0;
        showStats(0, 0);
        ui.stop.disabled = false;
        ui.bitRate.disabled = ui.complexity.disabled = true;
        status('Recording…');
    } catch (e) {
        ui.record.disabled = false;
        status(`Cannot record: ${e.message}`, true);
    }
}

function stop() {
    if (!capture) return;
    ui.stop.disabled = true;
    capture.node.port.postMessage({ type: 'stop' });
    for (const t of capture.stream.getTracks()) t.stop();
    status('Finishing the message…');
}

function onWorker(msg) {
    if (msg.type === 'progress') {
        state.samples = msg.samples;
        state.bytes = msg.bytes;
        showStats(msg.samples, msg.bytes);
    } else if (msg.type === 'done') {
        capture?.context.close();
        capture = null;
        state.recording = false;
        state.samples = msg.samples;
        state.bytes = msg.message.length;
        state.recorded = msg.recorded;
        showStats(msg.samples, msg.message.length);
        show(msg.message, 'voice-message.bvm');
        ui.record.disabled = false;
        ui.bitRate.disabled = ui.complexity.disabled = false;
        status('Recorded.');
    } else if (msg.type === 'error') {
        status(`Encoder: ${msg.message}`, true);
    }
}

async function open() {
    const file = ui.open.files[0];
    if (!file) return;
    try {
        show(new Uint8Array(await file.arrayBuffer()), file.name);
        status(`Opened ${file.name}.`);
    } catch (e) {
        status(`Cannot open ${file.name}: ${e.message}`, true);
    }
}

let brindle;
try {
    brindle = await createBrindle();
    ui.record.disabled = false;
    ui.record.addEventListener('click', record);
    ui.stop.addEventListener('click', stop);
    ui.open.addEventListener('change', open);
    status(`Ready (Brindle ${brindle.version}).`);
    document.body.dataset.ready = 'true';
} catch (e) {
    status(`Cannot load the codec: ${e.message}`, true);
}
