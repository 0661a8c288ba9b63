/* wav_roundtrip IN.wav OUT.wav: codes the samples of a mono 16-bit WAV
 * file packet by packet, loses the fifth packet on the way, and writes
 * what the decoder makes of the rest as OUT.wav (same rate). */
#include <brindle/brindle.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads a whole WAV file into memory, codes it in packet-sized steps and writes the decoded PCM
   under a newly built header. The rate found in the input configures the encoder, the decoder and
   the output file, so parsing has to come first. The encoder then dictates the packet size, which
   drives the loop and the output allocation. Multi-byte header fields are assembled and split byte
   by byte, least significant first. */
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

/* The samples of a PCM WAV file with one 16-bit channel (little-endian
 * host assumed), or NULL. */
static int16_t* read_wav(const char* name, int32_t* rate, int32_t* samples) {
    uint8_t head[12], chunk[8], fmt[16];
    int16_t* pcm = NULL;
    int have_fmt = 0;
    FILE* f = fopen(name, "rb");
    if (f == NULL || fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4)) goto done;
    /* Each chunk starts with a four-byte id and a four-byte size. Running out of chunks before a
       data chunk leaves pcm NULL, which the caller sees as failure. */
    while (fread(chunk, 1, 8, f) == 8) {
        uint32_t size = le32(chunk + 4);
        if (!memcmp(chunk, "fmt ", 4) && size >= 16 && fread(fmt, 1, 16, f) == 16) {
            if (le16(fmt) != 1 || le16(fmt + 2) != 1 || le16(fmt + 14) != 16) goto done;
            *rate = (int32_t)le32(fmt + 4);
            have_fmt = 1;
            /* Skips what lies beyond the 16 bytes read, plus the pad byte after an odd size: 18
               skips 2, and 17 also skips 2. */
            fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR);
        } else if (!memcmp(chunk, "data", 4) && have_fmt) {
            /* The two extra bytes keep the request above zero for an empty data chunk, so that
               case is not mistaken for a failure. */
            pcm = malloc(size + 2);
            if (pcm != NULL && fread(pcm, 1, size, f) != size) {
                free(pcm);
                pcm = NULL;
            }
            *samples = (int32_t)(size / 2);
            break;
        } else {
            fseek(f, (long)(size + (size & 1)), SEEK_CUR);
        }
    }
done:
    if (f != NULL) fclose(f);
    return pcm;
}

static int write_wav(const char* name, int32_t rate, const int16_t* pcm, int32_t samples) {
    /* The zeros at offsets 4, 24 and 28 are placeholders filled below; the last four bytes, the
       data size, are zeroed by the initializer. */
    uint8_t h[44] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0\x02\0\x10\0data";
    /* The first field counts all that follows its own eight bytes, 44 - 8 = 36 header bytes plus
       the PCM: 16000 samples give 32036. */
    uint32_t bytes = (uint32_t)samples * 2, fields[3] = {36 + bytes, (uint32_t)rate, (uint32_t)rate * 2};
    int i, ok;
    FILE* f = fopen(name, "wb");
    if (f == NULL) return 0;
    for (i = 0; i < 4; ++i) {
        h[4 + i] = (uint8_t)(fields[0] >> 8 * i);
        h[24 + i] = (uint8_t)(fields[1] >> 8 * i);
        h[28 + i] = (uint8_t)(fields[2] >> 8 * i);
        h[40 + i] = (uint8_t)(bytes >> 8 * i);
    }
    ok = fwrite(h, 1, 44, f) == 44 && fwrite(pcm, 2, (size_t)samples, f) == (size_t)samples;
    /* Closing comes first in the expression, so the file is closed even after a failed write, and
       an error while flushing still counts. */
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    int32_t rate = 0, samples = 0, frame, at, out_samples = 0, n;
    int16_t *pcm, *out;
    uint8_t packet[BRINDLE_MAX_PACKET_BYTES];
    BrindleEncoderSettings settings;
    BrindleEncoder* enc;
    BrindleDecoder* dec;
    int error = 0;

    if (argc != 3 || (pcm = read_wav(argv[1], &rate, &samples)) == NULL) {
        fprintf(stderr, "usage: wav_roundtrip IN.wav OUT.wav (IN: PCM, mono, 16-bit)\n");
        return 2;
    }
    brindle_encoder_settings_init(&settings); /* 12500 bit/s, complexity 2, 20 ms */
    enc = brindle_encoder_create(rate, &settings, &error);
    /* Skipping the decoder when the encoder failed keeps the encoder's error code and lets one
       null test cover both. */
    dec = enc != NULL ? brindle_decoder_create(rate, &error) : NULL;
    if (dec == NULL) {
        fprintf(stderr, "%d Hz: %s\n", (int)rate, brindle_strerror(error));
        return 1;
    }
    frame = brindle_encoder_packet_samples(enc);
    out = malloc(((size_t)samples + (size_t)frame) * sizeof *out);
    /* A tail shorter than one packet is not coded: 1000 samples at 320 per packet stop at 960. A
       failed allocation skips the loop and is reported after cleanup. */
    for (at = 0; out != NULL && at + frame <= samples; at += frame) {
        int32_t bytes = brindle_encode(enc, pcm + at, frame, packet, (int32_t)sizeof packet);
        if (bytes < 0) {
            fprintf(stderr, "encode: %s\n", brindle_strerror(bytes));
            return 1;
        }
        /* Packet 5 is lost: a null packet asks the decoder to conceal it. */
        n = brindle_decode(dec, at / frame == 5 ? NULL : packet, bytes, out + out_samples, frame + 1);
        if (n < 0) {
            fprintf(stderr, "decode: %s\n", brindle_strerror(n));
            return 1;
        }
        out_samples += n;
    }
    brindle_encoder_destroy(enc);
    brindle_decoder_destroy(dec);
    if (out == NULL || !write_wav(argv[2], rate, out, out_samples)) return 1;
    printf("%d samples at %d Hz coded; %d decoded, one packet concealed\n", (int)samples, (int)rate,
           (int)out_samples);
    free(pcm);
    free(out);
    return 0;
}
