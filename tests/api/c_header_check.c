/* brindle/brindle.h from a C99 compiler with every warning an error: it
 * must compile on its own, and a C program must link against the library
 * and code and decode one packet. */
#include <brindle/brindle.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    BrindleEncoderSettings s;
    int error = -1;
    int16_t pcm[320];
    uint8_t packet[BRINDLE_MAX_PACKET_BYTES];
    int16_t out[BRINDLE_MAX_PACKET_SAMPLES(16000)];
    BrindleEncoder* e;
    BrindleDecoder* d;
    int32_t bytes;
    int32_t samples;
    int i;

    brindle_encoder_settings_init(&s);
    e = brindle_encoder_create(16000, &s, &error);
    d = brindle_decoder_create(16000, &error);
    if (e == NULL || d == NULL) {
        fprintf(stderr, "create: %s\n", brindle_strerror(error));
        return 1;
    }
    for (i = 0; i < 320; ++i) pcm[i] = (int16_t)((i % 40) * 400 - 8000);
    bytes = brindle_encode(e, pcm, brindle_encoder_packet_samples(e), packet, (int32_t)sizeof packet);
    samples = brindle_decode(d, packet, bytes, out, (int32_t)(sizeof out / sizeof out[0]));
    brindle_encoder_destroy(e);
    brindle_decoder_destroy(d);
    if (bytes <= 0 || samples != 320 || strlen(brindle_version()) < 5) {
        fprintf(stderr, "bytes %d samples %d\n", (int)bytes, (int)samples);
        return 1;
    }
    printf("brindle %s: %d bytes, %d samples\n", brindle_version(), (int)bytes, (int)samples);
    return 0;
}
