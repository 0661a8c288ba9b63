// The message reader: walks the records of a voice-message stream handed
// over in pieces of any size, decodes each complete record and remembers
// where the first damaged or cut-short record began.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "api/brindle/brindle.h"
#include "api/voice_message_stream.h"

struct BrindleMessageReader {
    BrindleDecoder* decoder = nullptr;
    int32_t sample_rate = 0;
    int64_t record_offset = 0;  // stream offset of the record being collected
    int32_t fill = 0;           // its bytes collected so far, length field included
    int64_t records = 0;
    int64_t damage_offset = -1;
    bool finished = false;
    int finish_status = BRINDLE_OK;
    std::array<uint8_t, brindle::RECORD_LENGTH_BYTES + BRINDLE_MAX_PACKET_BYTES> record{};
};

namespace {

int32_t record_payload_length(const BrindleMessageReader& r) {
    return brindle::get_record_length(r.record.data(), brindle::RECORD_LENGTH_BYTES);
}

}  // namespace

extern "C" {

BrindleMessageReader* brindle_message_reader_create(int32_t sample_rate, int* error) {
    int status = BRINDLE_OK;
    BrindleDecoder* decoder = brindle_decoder_create(sample_rate, &status);
    BrindleMessageReader* r = nullptr;
    if (decoder != nullptr) {
        r = new (std::nothrow) BrindleMessageReader;
        if (r == nullptr) {
            brindle_decoder_destroy(decoder);
            status = BRINDLE_ERR_OUT_OF_MEMORY;
        } else {
            r->decoder = decoder;
            r->sample_rate = sample_rate;
        }
    }
    if (error != nullptr) *error = status;
    return r;
}

int32_t brindle_message_read(BrindleMessageReader* r, const uint8_t* data, int32_t bytes, int32_t* consumed,
                             int16_t* pcm, int32_t capacity) {
    if (r == nullptr || consumed == nullptr || pcm == nullptr || (data == nullptr && bytes > 0)) {
        return BRINDLE_ERR_NULL_ARGUMENT;
    }
    *consumed = 0;
    if (r->finished) return BRINDLE_ERR_FINISHED;
    if (bytes < 0 || capacity < 0) return BRINDLE_ERR_BAD_LENGTH;
    if (r->damage_offset >= 0) return BRINDLE_ERR_DAMAGED_STREAM;
    const int32_t record_pcm = BRINDLE_MAX_PACKET_SAMPLES(r->sample_rate);
    if (capacity < record_pcm) return BRINDLE_ERR_BUFFER_TOO_SMALL;

    int32_t taken = 0;
    int32_t written = 0;
    // A record is started only while its PCM is sure to fit, so every record
    // whose bytes are all taken is decoded in the same call.
    while (taken < bytes && capacity - written >= record_pcm) {
        if (r->fill < brindle::RECORD_LENGTH_BYTES) {
            r->record[static_cast<size_t>(r->fill++)] = data[taken++];
            if (r->fill < brindle::RECORD_LENGTH_BYTES) continue;
            const int32_t n = record_payload_length(*r);
            if (n < 0 || n > BRINDLE_MAX_PACKET_BYTES) {
                // The PCM of the records before it still goes out with this
                // call; the calls after it report the damage.
                r->damage_offset = r->record_offset;
                *consumed = taken;
                return written > 0 ? written : BRINDLE_ERR_DAMAGED_STREAM;
            }
        }
        const int32_t n = record_payload_length(*r);
        const int32_t want = brindle::RECORD_LENGTH_BYTES + n - r->fill;
        const int32_t t = std::min(want, bytes - taken);
        std::copy_n(data + taken, t, r->record.data() + r->fill);
        r->fill += t;
        taken += t;
        if (r->fill < brindle::RECORD_LENGTH_BYTES + n) break;

        const int32_t got = brindle_decode(r->decoder, r->record.data() + brindle::RECORD_LENGTH_BYTES, n,
                                           pcm + written, capacity - written);
        if (got < 0) {
            *consumed = taken;
            return BRINDLE_ERR_INTERNAL;
        }
        written += got;
        r->records += 1;
        r->record_offset += brindle::RECORD_LENGTH_BYTES + n;
        r->fill = 0;
    }
    *consumed = taken;
    return written;
}

int brindle_message_reader_finish(BrindleMessageReader* r) {
    if (r == nullptr) return BRINDLE_ERR_NULL_ARGUMENT;
    if (!r->finished) {
        if (r->damage_offset < 0 && r->fill > 0) r->damage_offset = r->record_offset;
        r->finish_status = r->damage_offset >= 0 ? BRINDLE_ERR_DAMAGED_STREAM : BRINDLE_OK;
        r->finished = true;
    }
    return r->finish_status;
}

int64_t brindle_message_reader_damage_offset(const BrindleMessageReader* r) {
    return r == nullptr ? -1 : r->damage_offset;
}

int64_t brindle_message_reader_records(const BrindleMessageReader* r) {
    return r == nullptr ? int64_t{BRINDLE_ERR_NULL_ARGUMENT} : r->records;
}

void brindle_message_reader_destroy(BrindleMessageReader* r) {
    if (r == nullptr) return;
    brindle_decoder_destroy(r->decoder);
    delete r;
}

}  // extern "C"
