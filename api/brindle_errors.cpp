// Messages for the C interface's error codes, and the library version.
#include "api/brindle/brindle.h"

#ifndef BRINDLE_VERSION_STRING
#error "BRINDLE_VERSION_STRING must come from the build (the project version)"
#endif

// Turns a status code into fixed English text through one switch, and returns the build's version
// string. Both results are string literals, so they stay valid for the whole process and the
// caller must not free them.
extern "C" const char* brindle_strerror(int error) {
    switch (error) {
        case BRINDLE_OK: return "success";
        case BRINDLE_ERR_NULL_ARGUMENT: return "a required pointer is null";
        case BRINDLE_ERR_SAMPLE_RATE: return "sample rate not accepted";
        case BRINDLE_ERR_BIT_RATE: return "bit rate outside 5000..100000 bit/s";
        case BRINDLE_ERR_COMPLEXITY: return "complexity not 0, 1 or 2";
        case BRINDLE_ERR_INTERNAL_RATE: return "internal rate or maximum internal rate not accepted";
        case BRINDLE_ERR_PACKET_MS: return "packet duration not 20, 40, 60, 80 or 100 ms";
        case BRINDLE_ERR_LOSS: return "expected loss outside 0..100 percent";
        case BRINDLE_ERR_FEC: return "FEC switch not 0 or 1";
        case BRINDLE_ERR_DTX: return "DTX switch not 0 or 1";
        case BRINDLE_ERR_FRAME_SIZE: return "sample count is not exactly one packet of PCM";
        // The message writer compares capacity with a worst-case bound, so this can come back even
        // when the coded bytes would have fitted.
        case BRINDLE_ERR_BUFFER_TOO_SMALL: return "output buffer too small";
        case BRINDLE_ERR_BAD_LENGTH: return "negative byte or sample count";
        case BRINDLE_ERR_OUT_OF_MEMORY: return "out of memory";
        case BRINDLE_ERR_DAMAGED_STREAM: return "damaged or cut-short record or packet";
        // A second finish on a message reader returns its stored status instead of this.
        case BRINDLE_ERR_FINISHED: return "the message has already been finished";
        case BRINDLE_ERR_INTERNAL: return "internal codec error";
        // Keeps the result non-null for any int, so callers can print it unchecked.
        default: return "unknown error";
    }
}

extern "C" const char* brindle_version(void) { return BRINDLE_VERSION_STRING; }
