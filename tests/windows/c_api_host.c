/* A host of the C interface written in C, linked against the library
 * (brindle.dll through its import library under Windows, libbrindle.so
 * natively), so that scripts/test-windows can require the very same bytes
 * from both.
 *
 *   c_api_host RATE OUT_PREFIX IN.s16 PLAY_RATE BIT_RATE COMPLEXITY PACKET_MS LOSS FEC DTX
 *
 * Writes the raw s16le input as a voice message in uneven pieces
 * (OUT_PREFIX.bvm) and reads it back in uneven pieces at PLAY_RATE
 * (OUT_PREFIX.pcm); then codes it packet by packet, loses every seventh
 * packet and decodes the rest at PLAY_RATE (OUT_PREFIX-packets.pcm).
 * Exit status 0 only when every call succeeded. */
#include <brindle/brindle.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Decides the exit status at the end; a failed check is only counted, so that later ones still run
   and report. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures += 1;
    }
}

static int write_file(const char* prefix, const char* suffix, const void* data, size_t bytes) {
    char name[512];
    FILE* f;
    snprintf(name, sizeof name, "%s%s", prefix, suffix);
    f = fopen(name, "wb");
    if (f == NULL) return 0;
    /* An empty result skips fwrite but still creates the file. */
    if (bytes > 0 && fwrite(data, 1, bytes, f) != bytes) {
        fclose(f);
        return 0;
    }
    return fclose(f) == 0;
}

/* The samples are read straight into int16_t without swapping bytes, so the s16le input comes out
   right on a little-endian host. The caller frees the buffer. */
static int16_t* read_s16(const char* name, int32_t* samples) {
    FILE* f = fopen(name, "rb");
    long bytes;
    int16_t* pcm;
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* Two spare bytes keep the request above zero, so that an empty file does not look like a
       failed allocation. */
    pcm = (int16_t*)malloc((size_t)bytes + 2);
    if (pcm == NULL || fread(pcm, 1, (size_t)bytes, f) != (size_t)bytes) {
        fclose(f);
        /* Also reached when malloc failed, where free(NULL) does nothing. */
        free(pcm);
        return NULL;
    }
    fclose(f);
    *samples = (int32_t)(bytes / 2);
    return pcm;
}

/* 32-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32 by
   design. Empty data gives the starting value, printed as 811c9dc5. */
static uint32_t checksum(const uint8_t* data, size_t bytes) {
    uint32_t h = 2166136261u;
    size_t i;
    for (i = 0; i < bytes; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

int main(int argc, char** argv) {
    int32_t rate, play_rate, samples = 0, at, piece, n, room, cap;
    BrindleEncoderSettings s;
    BrindleMessageWriter* writer;
    BrindleMessageReader* reader;
    BrindleEncoder* encoder;
    BrindleDecoder* decoder;
    int16_t* pcm;
    uint8_t* stream;
    int16_t* played;
    int16_t* decoded;
    size_t stream_bytes = 0, played_samples = 0, decoded_samples = 0, stream_cap, played_cap;
    uint8_t packet[BRINDLE_MAX_PACKET_BYTES];
    int error = 0;
    int k;

    if (argc != 11) {
        fprintf(stderr, "usage: %s RATE OUT_PREFIX IN.s16 PLAY_RATE BIT_RATE COMPLEXITY PACKET_MS LOSS FEC DTX\n",
                argv[0]);
        return 2;
    }
    rate = atoi(argv[1]);
    play_rate = atoi(argv[4]);
    /* Fields without an argument of their own keep the library's defaults. */
    brindle_encoder_settings_init(&s);
    s.bit_rate = atoi(argv[5]);
    s.complexity = atoi(argv[6]);
    s.packet_ms = atoi(argv[7]);
    s.expected_loss_percent = atoi(argv[8]);
    s.fec = atoi(argv[9]);
    s.dtx = atoi(argv[10]);
    pcm = read_s16(argv[3], &samples);
    if (pcm == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[3]);
        return 2;
    }

    /* The message, written in pieces of 1 to 997 samples. */
    writer = brindle_message_writer_create(rate, &s, &error);
    reader = brindle_message_reader_create(play_rate, &error);
    if (writer == NULL || reader == NULL) {
        fprintf(stderr, "create: %s\n", brindle_strerror(error));
        return 1;
    }
    /* Allocated once for the whole message, at four bytes a sample plus 64 KiB: 16000 samples get
       129536 bytes. Each call below is told only the room that is left. */
    stream_cap = (size_t)samples * 4 + 65536;
    stream = (uint8_t*)malloc(stream_cap);
    for (at = 0, k = 0; at < samples; at += piece, ++k) {
        /* The sizes run 1, 390, 779, 171 and so on. The added 1 rules out an empty piece, so the
           loop always advances; the next line cuts the last piece to what is left. */
        piece = 1 + (k * 389) % 997;
        if (piece > samples - at) piece = samples - at;
        n = brindle_message_write(writer, pcm + at, piece, stream + stream_bytes, (int32_t)(stream_cap - stream_bytes));
        check(n >= 0, "message write");
        if (n > 0) stream_bytes += (size_t)n;
    }
    /* Has to follow the last write and precede the destroy; its bytes belong to the message and
       are appended like the others. */
    n = brindle_message_finish(writer, stream + stream_bytes, (int32_t)(stream_cap - stream_bytes));
    check(n >= 0, "message finish");
    if (n > 0) stream_bytes += (size_t)n;
    brindle_message_writer_destroy(writer);

    /* Read back in pieces of 1 to 1500 bytes. */
    room = BRINDLE_MAX_PACKET_SAMPLES(play_rate) * 3;
    /* Whole seconds of input plus two, at the playback rate, doubled, plus the room of one read.
       40000 samples at 16000 Hz played at 8000 Hz give (2 + 2) * 8000 * 2 = 64000 samples plus
       room. */
    played_cap = ((size_t)samples / (size_t)rate + 2) * (size_t)play_rate * 2 + (size_t)room;
    played = (int16_t*)malloc(played_cap * sizeof(int16_t));
    for (at = 0, k = 0; at < (int32_t)stream_bytes; ++k) {
        int32_t consumed = 0;
        piece = 1 + (k * 131) % 1500;
        if (piece > (int32_t)stream_bytes - at) piece = (int32_t)stream_bytes - at;
        cap = room;
        /* Near the end of the array the reader is offered only what remains, so it is never told
           of room that does not exist. */
        if ((size_t)cap > played_cap - played_samples) cap = (int32_t)(played_cap - played_samples);
        n = brindle_message_read(reader, stream + at, piece, &consumed, played + played_samples, cap);
        check(n >= 0, "message read");
        if (n < 0) break;
        played_samples += (size_t)n;
        /* Bytes the reader did not take are offered again at the start of the next piece, which
           has another size. */
        at += consumed;
    }
    check(brindle_message_reader_finish(reader) == BRINDLE_OK, "message ends after a whole record");
    brindle_message_reader_destroy(reader);

    /* Packet by packet, every seventh packet lost. */
    encoder = brindle_encoder_create(rate, &s, &error);
    decoder = brindle_decoder_create(play_rate, &error);
    if (encoder == NULL || decoder == NULL) {
        fprintf(stderr, "create: %s\n", brindle_strerror(error));
        return 1;
    }
    decoded = (int16_t*)malloc(played_cap * sizeof(int16_t));
    /* The encoder dictates the packet length from its settings; the loop feeds exactly that many
       samples each time. */
    piece = brindle_encoder_packet_samples(encoder);
    /* Only whole packets are coded. With 320-sample packets, 1000 samples make three and the last
       40 are left out. */
    for (at = 0, k = 0; at + piece <= samples; at += piece, ++k) {
        int32_t bytes = brindle_encode(encoder, pcm + at, piece, packet, (int32_t)sizeof packet);
        check(bytes >= 0, "encode");
        /* The decoder is promised room for the largest packet, so that much must be free before
           each call. */
        if (bytes < 0 || decoded_samples + (size_t)BRINDLE_MAX_PACKET_SAMPLES(play_rate) > played_cap) break;
        /* Packets 6, 13, 20 and so on are withheld, counting from 0. A packet of zero bytes is
           passed as NULL as well, and in both cases the decoder must still deliver samples, as the
           check below demands. */
        n = brindle_decode(decoder, k % 7 == 6 || bytes == 0 ? NULL : packet, bytes, decoded + decoded_samples,
                           BRINDLE_MAX_PACKET_SAMPLES(play_rate));
        check(n > 0, "decode");
        if (n > 0) decoded_samples += (size_t)n;
    }
    brindle_encoder_destroy(encoder);
    brindle_decoder_destroy(decoder);

    /* The files are written even when earlier checks failed, and a failed write counts as one more
       failure. */
    check(write_file(argv[2], ".bvm", stream, stream_bytes), "write the stream");
    check(write_file(argv[2], ".pcm", played, played_samples * 2), "write the played PCM");
    check(write_file(argv[2], "-packets.pcm", decoded, decoded_samples * 2), "write the packets' PCM");
    /* size_t differs in width between the platforms, so the counts are cast to match %lu. */
    printf("brindle %s: %lu-byte message (%08lx), %lu samples played (%08lx), %lu from packets (%08lx)\n",
           brindle_version(), (unsigned long)stream_bytes, (unsigned long)checksum(stream, stream_bytes),
           (unsigned long)played_samples, (unsigned long)checksum((const uint8_t*)played, played_samples * 2),
           (unsigned long)decoded_samples, (unsigned long)checksum((const uint8_t*)decoded, decoded_samples * 2));
    free(pcm);
    free(stream);
    free(played);
    free(decoded);
    return failures == 0 ? 0 : 1;
}
