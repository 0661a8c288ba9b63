// Brindle voice-message codec: the library's public interface.
//
// A host creates a codec object with CreateBrindleCodec, initialises it with
// the sampling rate of its PCM (mono, 16-bit signed, little-endian) and then
// either feeds PCM to Encode and stores the bytes that come back, or hands a
// stored voice message to SetDecodeData and pulls PCM out with Decode.
//
// The voice-message stream is a plain concatenation of records: a 16-bit
// little-endian packet length n (1 to 250 as written), then the n bytes of
// one packet holding one 20 ms frame. There is no header and no trailer.
//
// All objects of a process share one encoder and one decoder, so their
// filter histories continue across objects and messages while any object
// holds the codec open. When the last object gives its opening back, the
// next opening starts exactly as in a fresh process.
//
// Threads. One process-wide lock serialises every operation that touches
// the shared encoder and decoder (Init, Uninit, Encode, Decode, Release), so
// several threads may each use their own objects at the same time: every
// message comes out whole. What is not safe: calling one object from two
// threads at once (an object is not locked; hand it from thread to thread
// only with the host's own synchronisation), and Release while another
// thread still uses that object. Objects used at the same time still share
// one encoder and one decoder history, so a message encoded while another
// thread encodes too differs from the same message encoded alone (it is
// whole and decodes all the same), and the first opening's rate holds for
// every object until the last one gives its opening back.
//
// No exception leaves the library: where memory runs out, the factory
// returns null and the operation reports failure with nothing changed.
//
// On 32-bit Windows the eight operations sit in the object's table in the
// order declared below and use the thiscall convention (object in ECX); the
// factory is an undecorated cdecl export.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(BRINDLE_CODEC_BUILDING)
#define BRINDLE_API __declspec(dllexport)
#else
#define BRINDLE_API __declspec(dllimport)
#endif
#else
#define BRINDLE_API __attribute__((visibility("default")))
#endif

class IBrindleCodec {
public:
    // Results of Init other than 0. Nothing has changed after either.
    static constexpr int32_t INIT_ERR_RATE = -1;       // sample_rate outside 8000 to 48000 Hz
    static constexpr int32_t INIT_ERR_NO_MEMORY = -2;  // no memory for the encoder and decoder

    // Slot 0. Opens the shared codec for sample_rate (Hz) when the codec type
    // is 5, the default, and the object does not hold an opening yet: the
    // first opening in the process fixes the frame size (20 ms at that rate)
    // and the coding settings (8000 bit/s at 8000 Hz, 12500 bit/s otherwise)
    // until the last opening is given back; later openings only count. An
    // object holds at most one opening, so a second Init keeps it. Encoding
    // accepts 8000, 12000, 16000, 24000, 32000, 44100 and 48000 Hz, decoding
    // 8000 to 48000 Hz. Empties the PCM carried over between Encode calls and
    // resets the frame count; a stored stream and its read position stay.
    // Returns 0, or INIT_ERR_RATE / INIT_ERR_NO_MEMORY when it should have
    // opened and could not (then nothing has changed).
    virtual int32_t Init(int32_t sample_rate) = 0;

    // Slot 1. Gives back this object's opening of the shared codec, if it
    // holds one, and nothing else: an object that never opened, or already
    // gave its opening back, closes nothing. The last opening given back
    // frees the encoder and decoder, so the next Init starts them as in a
    // fresh process. Empties the carried-over PCM and the stored stream.
    virtual void Uninit() = 0;

    // Slot 2. Selects codec type 1 to 7 (others are ignored). Only type 5 is
    // backed by this library: Init opens the shared codec only at type 5.
    // Uninit and Release give back an opening the object holds whatever its
    // type is by then.
    virtual void SetCodecType(uint8_t codec_type) = 0;

    // Slot 3. Consumes pcm_bytes bytes of PCM and writes the records of every
    // chunk that became complete to out; *out_bytes receives the number of
    // bytes written. A chunk is 2 * (sample_rate * 20 / 1000) * chunk_factor
    // bytes; bytes of an incomplete chunk wait for the next call, so no audio
    // is lost between calls. The encoder always codes the first 20 ms (at
    // the Init rate) of each chunk: pass the Init rate and a chunk factor of
    // 1 to code every sample; with a factor k above 1 only one frame in k is
    // coded and the rest of the chunk is skipped; a chunk shorter than 20 ms
    // at the Init rate is coded followed by silence. out must hold 252 bytes
    // per chunk that can complete in the call. Returns true when at least
    // one byte was written. Null pointers, pcm_bytes below 1, a sample_rate
    // or chunk_factor below 1, a chunk of 0 bytes or above 2560 bytes, and
    // a call that finds no memory for its carry-over return false and change
    // nothing.
    virtual bool Encode(const void* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes, int32_t sample_rate,
                        int32_t chunk_factor) = 0;

    // Slot 4. Chunks consumed by the last Encode call that was given valid
    // arguments, whether or not they produced a record.
    virtual uint16_t GetFrameCount() = 0;

    // Slot 5. Stores a copy of a voice-message stream and rewinds to its first
    // record. Null data or bytes below 1 are ignored; without memory for the
    // copy the stream stored before and its read position stay.
    virtual void SetDecodeData(const uint8_t* data, int32_t bytes) = 0;

    // Slot 6. Decodes stored records from the read position on and appends
    // their PCM (at the Init rate) to out. On entry *inout_bytes is the
    // threshold: a new record starts only while fewer bytes than that have
    // been written, and each record is appended whole, so out must hold the
    // threshold plus one record's PCM: 1920 bytes for records written by this
    // library (20 ms at 48000 Hz), 9600 bytes for any record (five frames).
    // On return *inout_bytes is the number of bytes written (left unchanged
    // when no stream is stored). A record that runs past the end of the
    // stream, or whose length is negative or above 1024, ends the walk for
    // good: that call returns what came before it, and every later call
    // returns false with a count of 0 until SetDecodeData stores a stream.
    // Returns true when at least one byte was written; call again to
    // continue, until it returns false.
    virtual bool Decode(int32_t* inout_bytes, void* out) = 0;

    // Slot 7. Destroys the object, giving back its opening of the shared
    // codec if the host did not call Uninit.
    virtual void Release() = 0;

protected:
    ~IBrindleCodec() = default;  // not virtual: the table holds these eight slots only
};

// Creates a codec object (type 5, nothing carried over, no stream). Opens
// nothing: the shared codec is untouched until Init. Returns null when there
// is no memory for the object.
extern "C" BRINDLE_API IBrindleCodec* CreateBrindleCodec();
