/* The native side of the WebAssembly checks: codes raw 16-bit little-endian
 * PCM into a message and back through the C interface, so that the
 * module's bytes and samples can be compared with the native library's.
 *
 *   native_codec encode RATE IN.s16 OUT.bvm [field=value ...]
 *       fields: bit_rate complexity internal_rate max_internal_rate
 *               packet_ms expected_loss_percent fec dtx
 *       prints "encode_seconds S" (time spent in the writer)
 *   native_codec decode RATE IN.bvm OUT.s16
 *       prints "damaged_at N" (-1 for an intact stream)
 *
 * Exit status 0 on success; 1 with the library's message on failure. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "brindle/brindle.h"

/* Measures the file by seeking to its end, then loads it whole into a buffer the caller must free.
   NULL stands for a failure at any step, be it open, seek, allocation or a short read. */
static unsigned char* read_file(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    unsigned char* data = NULL;
    long n = 0;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        /* The extra byte keeps the request above zero, so an empty file gives a non-NULL buffer
           with size 0 and is not mistaken for a failure. */
        data = malloc((size_t)n + 1);
        if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    *size = n;
    return data;
}

static int write_file(const char* path, const void* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return 0;
    const int ok = fwrite(data, 1, size, f) == size;
    /* fclose stands first so that it runs even after a short write. Its result counts because
       buffered data may reach the disk, and fail to, only here. */
    return fclose(f) == 0 && ok;
}

/* Hands back the exit status, so that callers can report and leave in one statement. */
static int fail(const char* what, int error) {
    fprintf(stderr, "native_codec: %s: %s\n", what, brindle_strerror(error));
    return 1;
}

/* The monotonic clock starts at an arbitrary point, so only the difference of two calls means
   anything. */
static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Gives 1 once a value is stored, 0 when the argument has no '=' or names no field in the table. */
static int set_field(BrindleEncoderSettings* s, const char* arg) {
    static const struct {
        const char* name;
        /* Each listed field is written through its offset as a 32-bit integer; a field of another
           width cannot simply be added to the table. */
        size_t offset;
    } fields[] = {
        {"bit_rate", offsetof(BrindleEncoderSettings, bit_rate)},
        {"complexity", offsetof(BrindleEncoderSettings, complexity)},
        {"internal_rate", offsetof(BrindleEncoderSettings, internal_rate)},
        {"max_internal_rate", offsetof(BrindleEncoderSettings, max_internal_rate)},
        {"packet_ms", offsetof(BrindleEncoderSettings, packet_ms)},
        {"expected_loss_percent", offsetof(BrindleEncoderSettings, expected_loss_percent)},
        {"fec", offsetof(BrindleEncoderSettings, fec)},
        {"dtx", offsetof(BrindleEncoderSettings, dtx)},
    };
    const char* eq = strchr(arg, '=');
    if (eq == NULL) return 0;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        /* The lengths are compared first because strncmp alone would take a prefix: "bit=3" has
           three characters before the '=' and must not match "bit_rate". "packet_ms=20" matches
           over nine characters and stores 20. */
        if (strlen(fields[i].name) == (size_t)(eq - arg) && strncmp(arg, fields[i].name, (size_t)(eq - arg)) == 0) {
            int32_t value = (int32_t)strtol(eq + 1, NULL, 10);
            memcpy((char*)s + fields[i].offset, &value, sizeof value);
            return 1;
        }
    }
    return 0;
}

static int encode(int32_t rate, const char* in, const char* out, int argc, char** argv) {
    BrindleEncoderSettings s;
    /* Defaults go in before the arguments, which then override single fields; of two arguments for
       one field the later wins. */
    brindle_encoder_settings_init(&s);
    for (int i = 0; i < argc; ++i) {
        if (!set_field(&s, argv[i])) {
            fprintf(stderr, "native_codec: unknown setting %s\n", argv[i]);
            return 2;
        }
    }
    long bytes = 0;
    unsigned char* raw = read_file(in, &bytes);
    if (raw == NULL) {
        fprintf(stderr, "native_codec: cannot read %s\n", in);
        return 1;
    }
    /* A trailing odd byte is dropped: 7 bytes make 3 samples. */
    const int32_t samples = (int32_t)(bytes / 2);
    int16_t* pcm = malloc(((size_t)samples + 1) * sizeof *pcm);
    /* Putting the bytes together by shifts makes the result independent of the host's byte order:
       34 12 becomes 0x1234. */
    for (int32_t i = 0; i < samples; ++i) pcm[i] = (int16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    free(raw);

    int error = 0;
    BrindleMessageWriter* w = brindle_message_writer_create(rate, &s, &error);
    if (w == NULL) return fail("writer", error);
    /* Pieces of an odd size, unlike the module's, so that the comparison also
     * shows that where the PCM is cut does not change the stream. */
    const int32_t piece = 4001;
    size_t used = 0;
    size_t room = 1 << 16;
    unsigned char* stream = malloc(room);
    const double start = now_seconds();
    /* The loop has no condition of its own, since one pass beyond the PCM must finish the message.
       For 10000 samples n is 4001, 4001, 1998 and then -2003, which selects the finish; empty
       input finishes at once. */
    for (int32_t at = 0;; at += piece) {
        const int32_t n = samples - at < piece ? samples - at : piece;
        const int32_t capacity = brindle_message_write_bound(w, n > 0 ? n : 0);
        if (capacity < 0) return fail("bound", capacity);
        /* Growing may move the buffer, so the write position is kept as the offset used, not as a
           pointer. With 60000 bytes used and a bound of 10000, room goes from 65536 to 131072. */
        while (used + (size_t)capacity > room) {
            room *= 2;
            stream = realloc(stream, room);
        }
        const int32_t got = n > 0 ? brindle_message_write(w, pcm + at, n, stream + used, capacity)
                                  : brindle_message_finish(w, stream + used, capacity);
        if (got < 0) return fail("encode", got);
        used += (size_t)got;
        if (n <= 0) break;
    }
    const double seconds = now_seconds() - start;
    brindle_message_writer_destroy(w);
    free(pcm);
    printf("encode_seconds %.6f\n", seconds);
    const int ok = write_file(out, stream, used);
    free(stream);
    return ok ? 0 : 1;
}

static int decode(int32_t rate, const char* in, const char* out) {
    long bytes = 0;
    unsigned char* data = read_file(in, &bytes);
    if (data == NULL) {
        fprintf(stderr, "native_codec: cannot read %s\n", in);
        return 1;
    }
    int error = 0;
    BrindleMessageReader* r = brindle_message_reader_create(rate, &error);
    if (r == NULL) return fail("reader", error);
    const int32_t capacity = BRINDLE_MAX_PACKET_SAMPLES(rate);
    int16_t* pcm = malloc((size_t)capacity * sizeof *pcm);
    FILE* f = fopen(out, "wb");
    if (f == NULL) return 1;
    /* Bytes are handed over a few at a time, so records are split across calls. */
    long at = 0;
    while (at < bytes) {
        const int32_t give = bytes - at < 333 ? (int32_t)(bytes - at) : 333;
        int32_t consumed = 0;
        const int32_t n = brindle_message_read(r, data + at, give, &consumed, pcm, capacity);
        /* Damage ends the reading but not the run: the samples decoded so far stay in the output
           and the offset is printed below. Other errors leave with status 1. */
        if (n == BRINDLE_ERR_DAMAGED_STREAM) break;
        if (n < 0) return fail("decode", n);
        for (int32_t i = 0; i < n; ++i) {
            /* The cast to unsigned before the shift keeps the sign out of the upper byte: -2 is
               0xfffe and is written as fe ff. */
            const unsigned char le[2] = {(unsigned char)(pcm[i] & 0xff), (unsigned char)((uint16_t)pcm[i] >> 8)};
            fwrite(le, 1, 2, f);
        }
        /* The position moves by what the reader took, not by what it was given, so bytes it left
           are offered again. */
        at += consumed;
        /* With nothing taken and nothing produced, the same call would repeat forever. */
        if (consumed == 0 && n == 0) break;
    }
    brindle_message_reader_finish(r);
    printf("damaged_at %lld\n", (long long)brindle_message_reader_damage_offset(r));
    brindle_message_reader_destroy(r);
    free(pcm);
    free(data);
    return fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc >= 5 && strcmp(argv[1], "encode") == 0) {
        return encode((int32_t)strtol(argv[2], NULL, 10), argv[3], argv[4], argc - 5, argv + 5);
    }
    if (argc == 5 && strcmp(argv[1], "decode") == 0) {
        return decode((int32_t)strtol(argv[2], NULL, 10), argv[3], argv[4]);
    }
    fprintf(stderr,
            "usage: native_codec encode RATE IN.s16 OUT.bvm [field=value ...]\n"
            "       native_codec decode RATE IN.bvm OUT.s16\n");
    return 2;
}
