/* Brindle: a speech codec for voice messages. The C interface.
 *
 * Two kinds of object, each owning all of its state:
 *   - BrindleEncoder / BrindleDecoder code one packet per call (20 to
 *     100 ms of mono 16-bit PCM), for hosts that frame packets themselves
 *     (a chat server, RTP).
 *   - BrindleMessageWriter / BrindleMessageReader code whole voice
 *     messages in the record stream that the voice-message interface
 *     (brindle_codec.h) writes and plays: records of a 16-bit little-endian
 *     packet length followed by the packet, no header, no trailer.
 *
 * Threads: there is no mutable global state. Different objects may be used
 * on different threads at the same time; one object must be used by one
 * thread at a time.
 *
 * Errors: functions that can fail return a negative BrindleError (or set
 * *error when they return a pointer). A call that fails changes nothing in
 * its object, except where a function says otherwise. brindle_strerror
 * gives a message for every code. Null object pointers give
 * BRINDLE_ERR_NULL_ARGUMENT (the destroy functions accept null).
 *
 * Valid C99 and C++. */
#ifndef BRINDLE_BRINDLE_H
#define BRINDLE_BRINDLE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(BRINDLE_BUILDING_LIBRARY)
#define BRINDLE_EXPORT __declspec(dllexport)
#elif defined(BRINDLE_STATIC)
#define BRINDLE_EXPORT
#else
#define BRINDLE_EXPORT __declspec(dllimport)
#endif
#define BRINDLE_CALL __cdecl
#else
#define BRINDLE_EXPORT __attribute__((visibility("default")))
#define BRINDLE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors ------------------------------------------------------------- */

typedef enum BrindleError {
    BRINDLE_OK = 0,
    BRINDLE_ERR_NULL_ARGUMENT = -1,     /* a required pointer is null */
    BRINDLE_ERR_SAMPLE_RATE = -2,       /* sample rate not accepted */
    BRINDLE_ERR_BIT_RATE = -3,          /* bit_rate outside 5000..100000 */
    BRINDLE_ERR_COMPLEXITY = -4,        /* complexity not 0, 1 or 2 */
    BRINDLE_ERR_INTERNAL_RATE = -5,     /* internal_rate or max_internal_rate not accepted */
    BRINDLE_ERR_PACKET_MS = -6,         /* packet_ms not 20, 40, 60, 80 or 100 */
    BRINDLE_ERR_LOSS = -7,              /* expected_loss_percent outside 0..100 */
    BRINDLE_ERR_FEC = -8,               /* fec not 0 or 1 */
    BRINDLE_ERR_DTX = -9,               /* dtx not 0 or 1 */
    BRINDLE_ERR_FRAME_SIZE = -10,       /* samples is not exactly one packet of PCM */
    BRINDLE_ERR_BUFFER_TOO_SMALL = -11, /* capacity cannot hold the result */
    BRINDLE_ERR_BAD_LENGTH = -12,       /* a byte or sample count is negative (or too large for one call) */
    BRINDLE_ERR_OUT_OF_MEMORY = -13,    /* an object could not be allocated */
    BRINDLE_ERR_DAMAGED_STREAM = -14,   /* a record of a message is damaged or cut short */
    BRINDLE_ERR_FINISHED = -15,         /* the message writer or reader has already finished */
    BRINDLE_ERR_INTERNAL = -16          /* the codec failed (not expected with valid input); please report it */
} BrindleError;

/* A message for an error code ("unknown error" for codes not listed). The
 * string is static: never free it. */
BRINDLE_EXPORT const char* BRINDLE_CALL brindle_strerror(int error);

/* The library version, "MAJOR.MINOR.PATCH" (static string). */
BRINDLE_EXPORT const char* BRINDLE_CALL brindle_version(void);

/* ---- Sizes -------------------------------------------------------------- */

/* The largest packet the encoder writes and the decoder takes. */
#define BRINDLE_MAX_PACKET_BYTES 1024
/* Frames per packet: 20 ms each, at most 5. */
#define BRINDLE_MAX_FRAMES_PER_PACKET 5
/* Room for the PCM of any one packet at a decoder rate of rate_hz: five
 * frames of 20 ms, plus one sample per frame (at rates that are not a
 * multiple of 100 Hz a frame is one sample longer or shorter than
 * rate_hz / 50 now and then, so that the total stays within one sample of
 * the exact duration). */
#define BRINDLE_MAX_PACKET_SAMPLES(rate_hz) (BRINDLE_MAX_FRAMES_PER_PACKET * ((rate_hz) / 50 + 1))

/* ---- Encoder ------------------------------------------------------------ */

typedef struct BrindleEncoder BrindleEncoder;

typedef struct BrindleEncoderSettings {
    int32_t bit_rate;              /* bit/s, 5000..100000 */
    int32_t complexity;            /* 0, 1 or 2 */
    int32_t internal_rate;         /* 0: chosen from bit_rate and complexity; or 8000, 12000, 16000, 24000 Hz fixed */
    int32_t max_internal_rate;     /* 8000, 12000, 16000 or 24000 Hz: the widest band coded */
    int32_t packet_ms;             /* 20, 40, 60, 80 or 100 */
    int32_t expected_loss_percent; /* 0..100 */
    int32_t fec;                   /* in-band redundancy, 0 or 1 (used when expected_loss_percent > 1 and the
                                      bit rate allows; this library's decoder skips the copy) */
    int32_t dtx;                   /* discontinuous transmission, 0 or 1 */
} BrindleEncoderSettings;

/* bit_rate is held on average within 5 % on speech with the automatic band.
 * A fixed internal_rate below its lowest bit rate (12000 Hz: 5500, 6000,
 * 6000 bit/s at complexity 0, 1, 2; 16000 Hz: 5500, 6500, 6500; 24000 Hz:
 * 6000, 7500, 8000) is accepted, but codes above bit_rate (up to about 25 %
 * at 5000 bit/s; docs/c-api.md). */

/* The defaults: 12500 bit/s at complexity 2, the internal rate chosen from
 * the bit rate (internal_rate 0) up to max_internal_rate 24000 Hz (never
 * above the sample rate), 20 ms packets, no loss protection, no FEC, no
 * DTX. A null s does nothing. */
BRINDLE_EXPORT void BRINDLE_CALL brindle_encoder_settings_init(BrindleEncoderSettings* s);

/* Creates an encoder for PCM at sample_rate (8000, 12000, 16000, 24000,
 * 32000, 44100 or 48000 Hz). A null s takes the defaults. The settings are
 * checked as for brindle_encoder_set; a fixed internal_rate must not exceed
 * max_internal_rate (BRINDLE_ERR_INTERNAL_RATE), while both are silently
 * limited to the sample rate (12000 Hz PCM is coded at 12000 Hz at most).
 * Returns null on failure, with the reason in *error (error may be null);
 * on success *error is BRINDLE_OK. */
BRINDLE_EXPORT BrindleEncoder* BRINDLE_CALL brindle_encoder_create(int32_t sample_rate, const BrindleEncoderSettings* s,
                                                                   int* error);

/* Changes the settings; they apply from the next packet. Returns BRINDLE_OK
 * or the error of the first field that is out of range (in the order of
 * the struct), in which case the old settings stay. A new internal rate
 * restarts the codec's prediction at that rate; the decoder follows it
 * from the packet on. */
BRINDLE_EXPORT int BRINDLE_CALL brindle_encoder_set(BrindleEncoder* e, const BrindleEncoderSettings* s);

/* Copies the settings in force (as set: internal_rate 0 stays 0) to *s. */
BRINDLE_EXPORT int BRINDLE_CALL brindle_encoder_get(const BrindleEncoder* e, BrindleEncoderSettings* s);

/* Samples per packet at the encoder's sample rate: packet_ms * sample_rate / 1000. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_encoder_packet_samples(const BrindleEncoder* e);

/* The internal rate in Hz that the next packet is coded at: internal_rate,
 * or for internal_rate 0 the rate chosen from bit_rate and complexity
 * (whenever the settings are set, then held), in either case never above
 * max_internal_rate or the sample rate. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_encoder_internal_rate(const BrindleEncoder* e);

/* Encodes exactly one packet of PCM (brindle_encoder_packet_samples
 * samples) into packet, which holds capacity bytes (BRINDLE_MAX_PACKET_BYTES
 * always suffice). Returns the packet's length in bytes (1 to
 * BRINDLE_MAX_PACKET_BYTES), 0 when DTX sends nothing for this packet, or a
 * negative error, after which the encoder is as before the call:
 * BRINDLE_ERR_FRAME_SIZE for any other sample count, BRINDLE_ERR_BAD_LENGTH
 * for a negative count or capacity, BRINDLE_ERR_BUFFER_TOO_SMALL when the
 * packet came out longer than capacity (the same call with room codes the
 * same packet). A packet that would outgrow BRINDLE_MAX_PACKET_BYTES (long
 * packets at high bit rates on noisy input) is coded at a lower bit rate. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_encode(BrindleEncoder* e, const int16_t* pcm, int32_t samples,
                                                   uint8_t* packet, int32_t capacity);

/* Starts afresh, as if just created with the current settings: the same
 * PCM then codes to the same packets. */
BRINDLE_EXPORT int BRINDLE_CALL brindle_encoder_reset(BrindleEncoder* e);

/* Null is allowed. */
BRINDLE_EXPORT void BRINDLE_CALL brindle_encoder_destroy(BrindleEncoder* e);

/* ---- Decoder ------------------------------------------------------------ */

typedef struct BrindleDecoder BrindleDecoder;

/* Creates a decoder delivering PCM at sample_rate (8000..48000 Hz). Returns
 * null on failure, with the reason in *error (error may be null). */
BRINDLE_EXPORT BrindleDecoder* BRINDLE_CALL brindle_decoder_create(int32_t sample_rate, int* error);

/* Decodes one packet of bytes bytes into pcm, which holds capacity samples
 * (BRINDLE_MAX_PACKET_SAMPLES(sample_rate) always suffice): each of its
 * frames gives 20 ms of PCM at the decoder's rate, sample_rate / 50
 * samples (see BRINDLE_MAX_PACKET_SAMPLES for rates off the 100 Hz grid).
 * A null packet (bytes ignored) means the packet was lost: as many frames
 * as the last decoded packet gave (one before any packet) are concealed.
 * A damaged packet (bytes 0, longer than BRINDLE_MAX_PACKET_BYTES, or
 * contents that do not decode) gives its frames up to the damaged one,
 * which is concealed; nothing beyond packet[bytes - 1] is read. Returns the
 * number of samples written, or a negative error: BRINDLE_ERR_BAD_LENGTH
 * for a negative bytes (with a packet) or capacity,
 * BRINDLE_ERR_BUFFER_TOO_SMALL when capacity cannot hold the packet's
 * frames, and the decoder is then as before the call. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_decode(BrindleDecoder* d, const uint8_t* packet, int32_t bytes,
                                                   int16_t* pcm, int32_t capacity);

/* Starts afresh, as if just created. */
BRINDLE_EXPORT int BRINDLE_CALL brindle_decoder_reset(BrindleDecoder* d);

/* Null is allowed. */
BRINDLE_EXPORT void BRINDLE_CALL brindle_decoder_destroy(BrindleDecoder* d);

/* ---- Packets ------------------------------------------------------------ */

/* What a packet says about itself, read without decoding it to PCM: the
 * internal rate its first frame names, and how many frames follow each
 * other in it (as many as brindle_decode turns into PCM). */
typedef struct BrindlePacketInfo {
    int32_t frames;        /* frames in the packet, 1..5 */
    int32_t internal_rate; /* 8000, 12000, 16000 or 24000 Hz */
} BrindlePacketInfo;

/* Returns BRINDLE_OK, or BRINDLE_ERR_DAMAGED_STREAM when any frame of the
 * packet cannot be read (as for brindle_decode's damaged packets), with
 * info then left as it was. BRINDLE_ERR_NULL_ARGUMENT for a null packet or
 * info, BRINDLE_ERR_BAD_LENGTH for a negative bytes. */
BRINDLE_EXPORT int BRINDLE_CALL brindle_packet_info(const uint8_t* packet, int32_t bytes, BrindlePacketInfo* info);

/* ---- Whole messages ----------------------------------------------------- */

typedef struct BrindleMessageWriter BrindleMessageWriter;

/* Silence coded after the last sample of a finished message: more than the
 * codec's delay, encoder and decoder together, which is 4.9 to 5.9 ms at
 * every pair of rates. */
#define BRINDLE_MESSAGE_FLUSH_MS 10

/* Creates a writer coding PCM at sample_rate with the given settings (null:
 * the defaults), checked as for brindle_encoder_create. Returns null on
 * failure, with the reason in *error (error may be null).
 *
 * The stream it writes is the voice-message interface's: for each packet a
 * record of its 16-bit little-endian length and its bytes. A packet that
 * DTX suppresses leaves one record of length 0 per 20 ms frame instead;
 * readers, and the voice-message interface, play such a record as one
 * concealed frame, so the message keeps its length. */
BRINDLE_EXPORT BrindleMessageWriter* BRINDLE_CALL brindle_message_writer_create(int32_t sample_rate,
                                                                                const BrindleEncoderSettings* s,
                                                                                int* error);

/* The most bytes that a brindle_message_write of `samples` samples, or a
 * brindle_message_finish (samples 0), can produce now: 2 +
 * BRINDLE_MAX_PACKET_BYTES per packet that the call completes. 0 once
 * finished; BRINDLE_ERR_BAD_LENGTH for a negative samples or a bound
 * beyond INT32_MAX. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_message_write_bound(const BrindleMessageWriter* w, int32_t samples);

/* Takes any number of samples (0 included; pcm may be null then) and
 * writes the records of every packet they complete to out, which holds
 * capacity bytes. Samples of an incomplete packet wait inside the writer.
 * Returns the bytes written, or a negative error with nothing consumed:
 * BRINDLE_ERR_BUFFER_TOO_SMALL when capacity is below
 * brindle_message_write_bound(w, samples), BRINDLE_ERR_FINISHED after
 * brindle_message_finish. (BRINDLE_ERR_INTERNAL alone may come after some
 * packets were coded.) */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_message_write(BrindleMessageWriter* w, const int16_t* pcm, int32_t samples,
                                                          uint8_t* out, int32_t capacity);

/* Ends the message: pads the samples still waiting with silence and codes
 * further silence until BRINDLE_MESSAGE_FLUSH_MS of it follow the last
 * sample written, so that no tail is lost. A message of N > 0 samples at
 * packets of P samples (brindle_encoder_packet_samples) then holds exactly
 * ceil((N + F) / P) packets, F = BRINDLE_MESSAGE_FLUSH_MS * sample_rate /
 * 1000, and decodes at any rate R to that many packets of packet_ms each:
 * first the codec's delay, then the N samples, then silence. A writer that
 * got no samples writes nothing. out holds capacity bytes, at least
 * brindle_message_write_bound(w, 0) (else BRINDLE_ERR_BUFFER_TOO_SMALL,
 * nothing done). Returns the bytes written; later writes and finishes
 * return BRINDLE_ERR_FINISHED. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_message_finish(BrindleMessageWriter* w, uint8_t* out, int32_t capacity);

/* Null is allowed. */
BRINDLE_EXPORT void BRINDLE_CALL brindle_message_writer_destroy(BrindleMessageWriter* w);

typedef struct BrindleMessageReader BrindleMessageReader;

/* Creates a reader delivering PCM at sample_rate (8000..48000 Hz). Returns
 * null on failure, with the reason in *error (error may be null). */
BRINDLE_EXPORT BrindleMessageReader* BRINDLE_CALL brindle_message_reader_create(int32_t sample_rate, int* error);

/* Takes the next bytes of a stream (any amount per call, data may be null
 * for 0; a record may be split across calls, its first bytes then wait
 * inside the reader) and
 * writes the PCM of every complete record to pcm, which holds capacity
 * samples; each record decodes as one packet with brindle_decode (a record
 * of length 0 as one concealed frame, as the voice-message interface plays
 * it). A record is started only while BRINDLE_MAX_PACKET_SAMPLES
 * (sample_rate) samples of room remain, so every record whose bytes were
 * taken has been decoded; *consumed (never null) receives the bytes taken,
 * and the caller passes the rest again. Returns the samples written, or a
 * negative error with nothing taken: BRINDLE_ERR_BUFFER_TOO_SMALL when
 * capacity is below BRINDLE_MAX_PACKET_SAMPLES(sample_rate),
 * BRINDLE_ERR_FINISHED after brindle_message_reader_finish. When a record
 * cannot be taken (its length is negative or above
 * BRINDLE_MAX_PACKET_BYTES) the call still returns the PCM of the records
 * before it (or BRINDLE_ERR_DAMAGED_STREAM when there is none), and every
 * later call returns BRINDLE_ERR_DAMAGED_STREAM. */
BRINDLE_EXPORT int32_t BRINDLE_CALL brindle_message_read(BrindleMessageReader* r, const uint8_t* data, int32_t bytes,
                                                         int32_t* consumed, int16_t* pcm, int32_t capacity);

/* Declares the end of the stream. Returns BRINDLE_OK when it ended after a
 * whole record (or held none), BRINDLE_ERR_DAMAGED_STREAM when it ended
 * inside one (that record is cut short: its offset becomes the damage
 * offset) or a damaged record was met. Calling it again returns the same. */
BRINDLE_EXPORT int BRINDLE_CALL brindle_message_reader_finish(BrindleMessageReader* r);

/* Byte offset in the stream of the first damaged or cut-short record, -1
 * while none has been met (and for a null r). Every complete record before
 * it was decoded. */
BRINDLE_EXPORT int64_t BRINDLE_CALL brindle_message_reader_damage_offset(const BrindleMessageReader* r);

/* Records decoded so far (BRINDLE_ERR_NULL_ARGUMENT for a null r). */
BRINDLE_EXPORT int64_t BRINDLE_CALL brindle_message_reader_records(const BrindleMessageReader* r);

/* Null is allowed. */
BRINDLE_EXPORT void BRINDLE_CALL brindle_message_reader_destroy(BrindleMessageReader* r);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLE_BRINDLE_H */
