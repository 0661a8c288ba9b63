/* Speed of the voice-message library as a host loads it: the DLL under
 * Wine (or Windows) and the native shared library, from the same source.
 *
 *   dll_speed_host LIBRARY RATE IN.s16 [PASSES]
 *
 * Loads LIBRARY, finds the factory by name, then PASSES times (default 10)
 * encodes the raw s16le mono input at RATE through one codec object
 * (create, Init, Encode, Uninit, Release) and PASSES times decodes the
 * stream again (and once more, untimed, for a checksum). Prints the best pass of each as a multiple of real time,
 * and a checksum of the stream and of the decoded PCM so that runs of
 * different builds can be told apart from runs that code differently.
 * A measuring tool, not a test: scripts/bench-windows runs it. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#endif
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#define HOST_CALL __thiscall
#else
#include <dlfcn.h>
#include <time.h>
#define HOST_CALL
#endif

typedef struct CodecTable CodecTable;
typedef struct CodecObject {
    const CodecTable* table;
} CodecObject;

#if defined(_WIN32)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
struct CodecTable {
    int32_t(HOST_CALL* init)(CodecObject* self, int32_t sample_rate);
    void(HOST_CALL* uninit)(CodecObject* self);
    void(HOST_CALL* set_codec_type)(CodecObject* self, uint8_t codec_type);
    bool(HOST_CALL* encode)(CodecObject* self, const void* pcm, int32_t pcm_bytes, uint8_t* out, int32_t* out_bytes,
                            int32_t sample_rate, int32_t chunk_factor);
    uint16_t(HOST_CALL* get_frame_count)(CodecObject* self);
    void(HOST_CALL* set_decode_data)(CodecObject* self, const uint8_t* data, int32_t bytes);
    bool(HOST_CALL* decode)(CodecObject* self, int32_t* inout_bytes, void* out);
    void(HOST_CALL* release)(CodecObject* self);
};
#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif

typedef CodecObject* (*CreateFunction)(void);

static double now_seconds(void) {
#if defined(_WIN32)
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
#endif
}

static CreateFunction load_factory(const char* path) {
#if defined(_WIN32)
    HMODULE lib = LoadLibraryA(path);
    if (lib == NULL) return NULL;
    FARPROC f = GetProcAddress(lib, "CreateBrindleCodec");
    CreateFunction create;
    *(FARPROC*)&create = f;
    return create;
#else
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) return NULL;
    void* f = dlsym(lib, "CreateBrindleCodec");
    CreateFunction create;
    *(void**)&create = f;
    return create;
#endif
}

static uint32_t fnv1a(const uint8_t* p, size_t n, uint32_t h) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

static uint8_t* read_file(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* b = malloc((size_t)*size + 1);
    if (b != NULL && fread(b, 1, (size_t)*size, f) != (size_t)*size) {
        free(b);
        b = NULL;
    }
    fclose(f);
    return b;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: dll_speed_host LIBRARY RATE IN.s16 [PASSES]\n");
        return 2;
    }
    const int32_t rate = (int32_t)atoi(argv[2]);
    const int passes = argc > 4 ? atoi(argv[4]) : 10;
    CreateFunction create = load_factory(argv[1]);
    if (create == NULL || rate <= 0 || passes <= 0) {
        fprintf(stderr, "cannot load %s or bad arguments\n", argv[1]);
        return 2;
    }
    long pcm_bytes = 0;
    uint8_t* pcm = read_file(argv[3], &pcm_bytes);
    if (pcm == NULL || pcm_bytes < 2) {
        fprintf(stderr, "cannot read %s\n", argv[3]);
        return 2;
    }
    const int32_t chunk = 2 * (rate / 50);
    pcm_bytes -= pcm_bytes % chunk;
    const double seconds = (double)pcm_bytes / (2.0 * rate);
    uint8_t* stream = malloc((size_t)(pcm_bytes / chunk + 1) * 252);
    const int32_t threshold = 64000;
    uint8_t* out = malloc((size_t)threshold + 9600);
    if (stream == NULL || out == NULL) return 2;

    int32_t stream_bytes = 0;
    uint32_t pcm_sum = 2166136261u;
    long decoded = 0;
    double best_encode = 1e300;
    for (int p = 0; p < passes; ++p) {
        const double t0 = now_seconds();
        CodecObject* c = create();
        c->table->init(c, rate);
        stream_bytes = 0;
        c->table->encode(c, pcm, (int32_t)pcm_bytes, stream, &stream_bytes, rate, 1);
        c->table->uninit(c);
        c->table->release(c);
        const double t = now_seconds() - t0;
        if (t < best_encode) best_encode = t;
    }

    double best_decode = 1e300;
    for (int p = 0; p <= passes; ++p) {
        /* The last pass is not timed: it sums the PCM. */
        const bool summing = p == passes;
        const double t0 = now_seconds();
        CodecObject* c = create();
        c->table->init(c, rate);
        c->table->set_decode_data(c, stream, stream_bytes);
        int32_t n = threshold;
        while (c->table->decode(c, &n, out)) {
            if (summing) {
                pcm_sum = fnv1a(out, (size_t)n, pcm_sum);
                decoded += n;
            }
            n = threshold;
        }
        c->table->uninit(c);
        c->table->release(c);
        const double t = now_seconds() - t0;
        if (!summing && t < best_decode) best_decode = t;
    }

    printf(
        "%s at %d Hz, %.2f s of speech, best of %d passes: encode %.1f x realtime, decode %.1f x realtime; "
        "stream %d bytes fnv1a %08x, pcm %ld bytes fnv1a %08x\n",
        argv[1], (int)rate, seconds, passes, seconds / best_encode, seconds / best_decode, (int)stream_bytes,
        (unsigned)fnv1a(stream, (size_t)stream_bytes, 2166136261u), decoded, (unsigned)pcm_sum);
    free(out);
    free(stream);
    free(pcm);
    return 0;
}
