/* brindle.mjs reads and writes the C records through the WebAssembly
 * memory at fixed offsets; these are the layouts it relies on. */
#include <stddef.h>

#include "brindle/brindle.h"

_Static_assert(sizeof(BrindleEncoderSettings) == 32, "eight int32 settings");
_Static_assert(offsetof(BrindleEncoderSettings, bit_rate) == 0, "settings order");
_Static_assert(offsetof(BrindleEncoderSettings, max_internal_rate) == 12, "settings order");
_Static_assert(offsetof(BrindleEncoderSettings, dtx) == 28, "settings order");
_Static_assert(sizeof(BrindlePacketInfo) == 8, "two int32 fields");
_Static_assert(BRINDLE_MAX_PACKET_BYTES == 1024, "packet buffer size");
_Static_assert(BRINDLE_MAX_PACKET_SAMPLES(48000) == 4805, "packet PCM capacity");
_Static_assert(BRINDLE_ERR_DAMAGED_STREAM == -14 && BRINDLE_ERR_FRAME_SIZE == -10, "error codes");
