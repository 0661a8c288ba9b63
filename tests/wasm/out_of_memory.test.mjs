// Running out of WebAssembly memory is an error like any other: the C
// interface's out-of-memory error, after which the module still works.
// (Its own process: the memory stays grown to the 2 GiB limit.)
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { loadBrindle, speech } from './support.mjs';

test('creating objects until memory runs out throws BrindleError -13, and the module goes on', async () => {
    const brindle = await loadBrindle();
    const pcm = speech(48000, 1);
    const before = brindle.encodeMessage(pcm, 48000);
    const held = [];
    assert.throws(() => {
        for (let i = 0; i < 1e6; i++) held.push(brindle.createMessageEncoder(48000));
    }, (e) => e instanceof brindle.BrindleError && e.code === -13 && e.message === brindle.strerror(-13));
    assert.ok(held.length > 100);
    for (const h of held) h.free();
    assert.ok(Buffer.from(brindle.encodeMessage(pcm, 48000)).equals(Buffer.from(before)));
});
