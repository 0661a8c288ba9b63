/* Encodes one second of a synthetic vowel packet by packet, loses packet 10
 * on the way, decodes the rest; then writes the same PCM as a voice message
 * and reads it back. Exits 0 when everything worked. */
#include <brindle/brindle.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Runs the same second of PCM through two separate paths. The first hands each encoded packet
   straight to the decoder through one reused buffer, keeping only a count of the samples. The
   second collects the writer's whole output in memory before the reader takes it back. One
   settings object configures both encoder and writer. */
#define RATE 16000

int main(void) {
    static int16_t pcm[RATE];
    static uint8_t message[64 * 1024];
    static int16_t played[2 * RATE];
    int16_t out[BRINDLE_MAX_PACKET_SAMPLES(RATE)];
    uint8_t packet[BRINDLE_MAX_PACKET_BYTES];
    BrindleEncoderSettings settings;
    BrindleEncoder* enc;
    BrindleDecoder* dec;
    BrindleMessageWriter* writer;
    BrindleMessageReader* reader;
    int error = 0;
    int32_t frame, at, n, decoded = 0, message_bytes = 0, played_samples = 0;
    int i;

    for (i = 0; i < RATE; ++i) {
        const double t = (double)i / RATE;
        /* The two amplitudes add up to at most 9000, so the sum fits in int16_t. */
        pcm[i] = (int16_t)(6000.0 * sin(2 * 3.14159265 * 140 * t) + 3000.0 * sin(2 * 3.14159265 * 700 * t));
    }

    brindle_encoder_settings_init(&settings);
    enc = brindle_encoder_create(RATE, &settings, &error);
    if (enc == NULL) {
        fprintf(stderr, "encoder: %s\n", brindle_strerror(error));
        return 1;
    }
    dec = brindle_decoder_create(RATE, &error);
    if (dec == NULL) {
        fprintf(stderr, "decoder: %s\n", brindle_strerror(error));
        return 1;
    }
    frame = brindle_encoder_packet_samples(enc);
    /* Only whole packets are coded. With 320 samples to a packet, 16000 samples give 50 packets
       and at / frame runs from 0 to 49. */
    for (at = 0; at + frame <= RATE; at += frame) {
        n = brindle_encode(enc, pcm + at, frame, packet, (int32_t)sizeof packet);
        if (n < 0) {
            fprintf(stderr, "encode: %s\n", brindle_strerror(n));
            return 1;
        }
        /* Packet 10 is lost: a null packet conceals it. */
        n = brindle_decode(dec, at / frame == 10 ? NULL : packet, n, out, (int32_t)(sizeof out / sizeof out[0]));
        if (n < 0) {
            fprintf(stderr, "decode: %s\n", brindle_strerror(n));
            return 1;
        }
        decoded += n;
    }
    brindle_encoder_destroy(enc);
    brindle_decoder_destroy(dec);

    writer = brindle_message_writer_create(RATE, &settings, &error);
    reader = brindle_message_reader_create(RATE, &error);
    if (writer == NULL || reader == NULL) {
        fprintf(stderr, "message: %s\n", brindle_strerror(error));
        return 1;
    }
    n = brindle_message_write(writer, pcm, RATE, message, (int32_t)sizeof message);
    if (n < 0) return 1;
    message_bytes = n;
    /* Finishing can still produce bytes, so they go after those already written and must join the
       total before reading begins. */
    n = brindle_message_finish(writer, message + message_bytes, (int32_t)sizeof message - message_bytes);
    if (n < 0) return 1;
    message_bytes += n;
    brindle_message_writer_destroy(writer);
    /* Each pass resumes at the first unconsumed byte and appends its PCM to played, with the room
       shrinking to match. */
    for (at = 0; at < message_bytes;) {
        int32_t consumed = 0;
        n = brindle_message_read(reader, message + at, message_bytes - at, &consumed, played + played_samples,
                                 2 * RATE - played_samples);
        if (n < 0) return 1;
        played_samples += n;
        at += consumed;
    }
    if (brindle_message_reader_finish(reader) != BRINDLE_OK) return 1;
    brindle_message_reader_destroy(reader);

    printf("brindle %s: %d samples decoded with one packet lost; a %d-byte message plays %d samples\n",
           brindle_version(), (int)decoded, (int)message_bytes, (int)played_samples);
    /* The packet path must return exactly the input length, concealed samples included; the
       message may play longer. */
    return decoded == RATE && played_samples >= RATE ? 0 : 1;
}
