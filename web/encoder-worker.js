// Encodes the recording as it arrives, off the page's thread. The page sends
// "start" with the settings and the port on which the capture worklet's PCM
// comes; the worker reports progress after every block and the whole
// message, with the PCM it was coded from, after the worklet's end mark.
import createBrindle from './brindle.js';

const ready = createBrindle();

let encoder = null;
let parts = [];
let heard = [];
let bytes = 0;
let samples = 0;

function fail(e) {
    postMessage({ type: 'error', message: String(e?.message ?? e) });
}

function onAudio(e) {
    try {
        if (e.data.type === 'pcm') {
            const out = encoder.write(e.data.samples);
            heard.push(e.data.samples);
            samples += e.data.samples.length;
            if (out.length) parts.push(out);
            bytes += out.length;
            postMessage({ type: 'progress', samples, bytes });
        } else if (e.data.type === 'end') {
            const tail = encoder.finish();
            parts.push(tail);
            bytes += tail.length;
            encoder.free();
            encoder = null;
            const message = new Uint8Array(bytes);
            let at = 0;
            for (const p of parts) {
                message.set(p, at);
                at += p.length;
            }
            const recorded = new Int16Array(samples);
            at = 0;
            for (const p of heard) {
                recorded.set(p, at);
                at += p.length;
            }
            parts = [];
            heard = [];
            postMessage({ type: 'done', samples, message, recorded }, [message.buffer, recorded.buffer]);
        }
    } catch (err) {
        fail(err);
    }
}

onmessage = async (e) => {
    try {
        const brindle = await ready;
        if (e.data.type === 'start') {
            encoder?.free();
            encoder = brindle.createMessageEncoder(e.data.sampleRate, e.data.settings);
            parts = [];
            heard = [];
            bytes = 0;
            samples = 0;
            e.data.port.onmessage = onAudio;
            postMessage({ type: 'started' });
        }
    } catch (err) {
        fail(err);
    }
};
