// Runs on the audio thread: turns the microphone's float samples into 16-bit
// PCM and sends them in blocks to the encoder worker, over the port the page
// hands over. "stop" sends what is left, then the end mark.
const BLOCK = 4096;

class CaptureProcessor extends AudioWorkletProcessor {
    constructor() {
        super();
        this.out = null;
        this.block = new Int16Array(BLOCK);
        this.fill = 0;
        this.stopped = false;
        this.port.onmessage = (e) => {
            if (e.data.type === 'connect') this.out = e.data.port;
            if (e.data.type === 'stop') {
                this.flush();
                this.out?.postMessage({ type: 'end' });
                this.stopped = true;
            }
        };
    }

    flush() {
        if (this.fill === 0 || !this.out) return;
        const samples = this.block.slice(0, this.fill);
        this.out.postMessage({ type: 'pcm', samples }, [samples.buffer]);
        this.fill = 0;
    }

    process(inputs) {
        if (this.stopped) return false;
        const channel = inputs[0]?.[0];
        if (channel) {
            for (let i = 0; i < channel.length; i++) {
                const v = Math.max(-1, Math.min(1, channel[i]));
                this.block[this.fill++] = Math.round(v * 32767);
                if (this.fill === BLOCK) this.flush();
            }
        }
        return true;
    }
}

registerProcessor('brindle-capture', CaptureProcessor);
