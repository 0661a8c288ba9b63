/* A host of the codec library written in C, as a host built with another
 * compiler would be: it loads the library at run time, finds the factory by
 * name and calls the object's eight operations through its table of
 * function pointers. On 32-bit Windows these are thiscall (object in ECX);
 * natively the object is the first argument.
 *
 *   host_test LIBRARY RATE OUT_PREFIX [IN.s16|- [PLAY_RATE]]
 *
 * Encodes the raw s16le mono input (without one, or with "-", a synthetic
 * voiced signal made with integer arithmetic only) at RATE in uneven
 * pieces, decodes the stream again at PLAY_RATE (default RATE) with a small
 * threshold, checks the counts, writes OUT_PREFIX.bvm and OUT_PREFIX.pcm
 * and prints their sizes and checksums.
 * Exit status 0 only when every check passed. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define HOST_CALL __thiscall
#else
#include <dlfcn.h>
#define HOST_CALL
#endif

/* The object as a host sees it: a pointer to a table of eight slots. */
typedef struct BrindleCodecTable BrindleCodecTable;
typedef struct BrindleCodecObject {
    const BrindleCodecTable* table;
} BrindleCodecObject;

#if defined(_WIN32)
/* GCC notes that thiscall is meant for class methods; in C it still gives
 * the pointers the convention, which is the point here. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
struct BrindleCodecTable {
    int32_t(HOST_CALL* init)(BrindleCodecObject* self, int32_t sample_rate);
    void(HOST_CALL* uninit)(BrindleCodecObject* self);
    void(HOST_CALL* set_codec_type)(BrindleCodecObject* self, uint8_t codec_type);
    bool(HOST_CALL* encode)(BrindleCodecObject* self, const void* pcm, int32_t pcm_bytes, uint8_t* out,
                            int32_t* out_bytes, int32_t sample_rate, int32_t chunk_factor);
    uint16_t(HOST_CALL* get_frame_count)(BrindleCodecObject* self);
    void(HOST_CALL* set_decode_data)(BrindleCodecObject* self, const uint8_t* data, int32_t bytes);
    bool(HOST_CALL* decode)(BrindleCodecObject* self, int32_t* inout_bytes, void* out);
    void(HOST_CALL* release)(BrindleCodecObject* self);
};
#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif

typedef BrindleCodecObject* (*CreateFunction)(void);

static int failures = 0;

static void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures += 1;
    }
}

static CreateFunction load_factory(const char* library) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(library);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", library, (unsigned long)GetLastError());
        return NULL;
    }
    FARPROC symbol = GetProcAddress(module, "CreateBrindleCodec");
    if (symbol == NULL) {
        fprintf(stderr, "%s exports no CreateBrindleCodec\n", library);
        return NULL;
    }
    CreateFunction create;
    memcpy(&create, &symbol, sizeof create);
    return create;
#else
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return NULL;
    }
    void* symbol = dlsym(module, "CreateBrindleCodec");
    if (symbol == NULL) {
        fprintf(stderr, "%s exports no CreateBrindleCodec\n", library);
        return NULL;
    }
    CreateFunction create;
    memcpy(&create, &symbol, sizeof create);
    return create;
#endif
}

/* A growable byte array. */
typedef struct Bytes {
    uint8_t* data;
    size_t size;
    size_t capacity;
} Bytes;

static void bytes_append(Bytes* b, const void* data, size_t n) {
    if (b->size + n > b->capacity) {
        size_t capacity = b->capacity ? b->capacity : 4096;
        while (capacity < b->size + n) capacity *= 2;
        uint8_t* grown = (uint8_t*)realloc(b->data, capacity);
        if (grown == NULL) {
            fprintf(stderr, "out of memory\n");
            exit(2);
        }
        b->data = grown;
        b->capacity = capacity;
    }
    if (n > 0) memcpy(b->data + b->size, data, n);
    b->size += n;
}

static bool read_file(const char* path, Bytes* b) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return false;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) bytes_append(b, block, n);
    fclose(f);
    return true;
}

static bool write_file(const char* path, const Bytes* b) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return false;
    bool ok = b->size == 0 || fwrite(b->data, 1, b->size, f) == b->size;
    return fclose(f) == 0 && ok;
}

/* Two seconds of a voiced sound with a slowly moving pitch and a little
 * noise: a pulse train through two integer resonators. */
static void synthesize(Bytes* pcm, int32_t rate) {
    const int32_t samples = 2 * rate;
    uint32_t seed = 12345u;
    int64_t y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    int32_t phase = 0;
    for (int32_t i = 0; i < samples; ++i) {
        const int32_t period = rate / (110 + (i * 40) / samples);
        seed = seed * 1664525u + 1013904223u;
        int32_t x = ((int32_t)(seed >> 24) - 128) * 4;
        if (++phase >= period) {
            phase = 0;
            x += 12000;
        }
        /* Resonances near 700 and 1800 Hz at 8 kHz; higher rates shift
         * them down, which is fine for a test signal. Q14 coefficients. */
        const int64_t y = x + ((y1 * 24000) >> 14) - ((y2 * 14000) >> 14);
        y2 = y1;
        y1 = y;
        const int64_t z = y / 4 + ((z1 * 9000) >> 14) - ((z2 * 12000) >> 14);
        z2 = z1;
        z1 = z;
        int64_t v = z * 2;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        const uint8_t le[2] = {(uint8_t)((uint32_t)v & 0xFFu), (uint8_t)(((uint32_t)v >> 8) & 0xFFu)};
        bytes_append(pcm, le, 2);
    }
}

static uint32_t fnv1a(const Bytes* b) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < b->size; ++i) h = (h ^ b->data[i]) * 16777619u;
    return h;
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: %s LIBRARY RATE OUT_PREFIX [IN.s16|- [PLAY_RATE]]\n", argv[0]);
        return 2;
    }
    const int32_t rate = (int32_t)atoi(argv[2]);
    /* Playback may run at another rate than the recording. */
    const int32_t play_rate = argc == 6 ? (int32_t)atoi(argv[5]) : rate;
    const CreateFunction create = load_factory(argv[1]);
    if (create == NULL) return 1;

    Bytes pcm = {0};
    if (argc >= 5 && strcmp(argv[4], "-") != 0) {
        if (!read_file(argv[4], &pcm)) {
            fprintf(stderr, "cannot read %s\n", argv[4]);
            return 1;
        }
    } else {
        synthesize(&pcm, rate);
    }
    const int32_t chunk = 2 * (rate * 20 / 1000);
    const int32_t chunks = (int32_t)(pcm.size / (size_t)chunk);

    /* Recording: uneven pieces, so chunks straddle the calls. */
    Bytes stream = {0};
    BrindleCodecObject* enc = create();
    check(enc != NULL, "factory returns an object");
    if (enc == NULL) return 1;
    enc->table->set_codec_type(enc, 5);
    check(enc->table->init(enc, rate) == 0, "Init returns 0");
    {
        int32_t count = 7;
        uint8_t dummy[4] = {0};
        check(!enc->table->encode(enc, NULL, 640, dummy, &count, rate, 1), "Encode refuses a null input");
        check(count == 7, "a refused Encode leaves the count alone");
    }
    const size_t piece = 1234;
    const size_t room = (piece / (size_t)chunk + 2) * 252;
    uint8_t* out = (uint8_t*)malloc(room);
    int32_t frames = 0;
    for (size_t pos = 0; pos < pcm.size; pos += piece) {
        const size_t n = pcm.size - pos < piece ? pcm.size - pos : piece;
        int32_t written = -1;
        const bool produced = enc->table->encode(enc, pcm.data + pos, (int32_t)n, out, &written, rate, 1);
        check(written >= 0 && (size_t)written <= room, "Encode reports a count within the room");
        check(produced == (written > 0), "Encode's result says whether bytes were written");
        frames += enc->table->get_frame_count(enc);
        bytes_append(&stream, out, (size_t)written);
    }
    free(out);
    check(frames == chunks, "every complete chunk is counted once");
    enc->table->uninit(enc);
    enc->table->release(enc);

    /* Walk the records. */
    int32_t records = 0;
    for (size_t pos = 0; pos + 2 <= stream.size;) {
        const size_t n = (size_t)stream.data[pos] | ((size_t)stream.data[pos + 1] << 8);
        check(n >= 1 && n <= 250, "record lengths lie in 1..250");
        pos += 2 + n;
        check(pos <= stream.size, "records tile the stream");
        records += 1;
    }

    /* Playback: a threshold of one frame less a byte, so every call
     * decodes exactly one record, plus the room for one record beyond.
     * Off the 100 Hz grid a frame is one of the two sample counts around
     * its fractional share (220 or 221 at 11025 Hz), and the total is the
     * stream's duration rounded up. */
    const int32_t play_chunk = 2 * (play_rate / 50);
    Bytes decoded = {0};
    BrindleCodecObject* dec = create();
    check(dec->table->init(dec, play_rate) == 0, "Init returns 0");
    {
        int32_t count = 99;
        uint8_t dummy[4] = {0};
        check(!dec->table->decode(dec, &count, dummy), "Decode without a stream returns false");
        check(count == 99, "Decode without a stream leaves the count alone");
    }
    dec->table->set_decode_data(dec, stream.data, (int32_t)stream.size);
    const int32_t threshold = play_chunk - 1;
    uint8_t* pcm_out = (uint8_t*)malloc((size_t)threshold + 9600);
    int32_t calls = 0;
    for (;;) {
        int32_t count = threshold;
        if (!dec->table->decode(dec, &count, pcm_out)) {
            check(count == 0, "a Decode that ends the stream reports 0 bytes");
            break;
        }
        check(count == play_chunk || (play_rate % 100 != 0 && count == play_chunk + 2),
              "each call returns one record's PCM");
        bytes_append(&decoded, pcm_out, (size_t)count);
        calls += 1;
    }
    free(pcm_out);
    check(calls == records, "one Decode call per record");
    const uint64_t exact_samples = ((uint64_t)records * (uint64_t)play_rate + 49u) / 50u;
    check(decoded.size == 2u * (size_t)exact_samples, "every record decodes to one frame");
    dec->table->uninit(dec);
    dec->table->release(dec);

    char path[1024];
    snprintf(path, sizeof path, "%s.bvm", argv[3]);
    check(write_file(path, &stream), "stream written");
    snprintf(path, sizeof path, "%s.pcm", argv[3]);
    check(write_file(path, &decoded), "PCM written");

    printf("rate %ld (playback %ld): %ld chunks, %ld records, stream %lu bytes fnv %08lx, pcm %lu bytes fnv %08lx\n",
           (long)rate, (long)play_rate, (long)chunks, (long)records, (unsigned long)stream.size,
           (unsigned long)fnv1a(&stream), (unsigned long)decoded.size, (unsigned long)fnv1a(&decoded));
    check(records > 0, "the encoder produced records");
    free(pcm.data);
    free(stream.data);
    free(decoded.data);
    if (failures > 0) {
        printf("host test: %d checks failed\n", failures);
        return 1;
    }
    printf("host test: all checks passed\n");
    return 0;
}
