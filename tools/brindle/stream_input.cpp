/*
 * Reads raw blocks from a file or standard input and cuts a byte stream into records, wherever the
 * block borders fall. The two classes don't call each other: the caller passes what the reader
 * returns to the scanner, then calls finish() to learn whether the stream ended between records.
 * The scanner keeps a partial record between calls, so blocks must come in stream order.
 */
#include "tools/brindle/stream_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brindle::cli {

ByteInput::~ByteInput() {
    if (fd_ >= 0 && !is_stdin_) ::close(fd_);
}

bool ByteInput::open(const std::string& name) {
    display_ = name == "-" ? "standard input" : name;
    if (name == "-") {
        is_stdin_ = true;
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = display_ + ": " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
            return false;
        }
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = display_ + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = display_ + ": is a directory";
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // Pipes and terminals keep the initial -1, since they have no size to give.
    if (S_ISREG(st.st_mode)) size_ = static_cast<int64_t>(st.st_size);
    return true;
}

int64_t ByteInput::read(uint8_t* data, int64_t capacity) {
    for (;;) {
        // A short count is not the end, as a pipe gives what it has; only 0 is.
        const ssize_t n = ::read(fd_, data, static_cast<size_t>(capacity));
        if (n >= 0) return static_cast<int64_t>(n);
        if (errno == EINTR) continue;
        error_ = display_ + ": read error (" + std::strerror(errno) + ")";
        return -1;
    }
}

bool RecordScanner::feed(const uint8_t* data, int64_t bytes, const OnRecord& on_record) {
    if (damage_ >= 0) return false;
    int64_t at = 0;
    while (at < bytes) {
        // Noted before the record's first byte is taken: with offset_ 100 and at 5, the record
        // starts at 105.
        if (have_ == 0) start_ = offset_ + at;
        if (length_ < 0) {
            record_[static_cast<size_t>(have_++)] = data[at++];
            if (have_ == 2) {
                // The low byte comes first: 2C 01 is 300, while FF FF is -1 and breaks the
                // framing.
                const auto n = static_cast<int16_t>(static_cast<uint16_t>(record_[0] | (record_[1] << 8)));
                if (n < 0 || n > BRINDLE_MAX_PACKET_BYTES) {
                    damage_ = start_;
                    // Counts up to and including the bad length; the rest of the block is not
                    // taken.
                    offset_ += at;
                    return false;
                }
                length_ = n;
            }
        } else {
            // Takes what the record still lacks or what the block still has, whichever is less.
            // With length 10 and 5 bytes gathered, 7 are missing, as the length field counts too.
            // The range check above keeps the copy inside record_.
            const int64_t take = std::min<int64_t>(bytes - at, 2 + length_ - have_);
            std::memcpy(record_.data() + have_, data + at, static_cast<size_t>(take));
            have_ += static_cast<int32_t>(take);
            at += take;
        }
        // Tested after either branch, so a record of length 0 is reported as soon as its two
        // length bytes are in.
        if (length_ >= 0 && have_ == 2 + length_) {
            ++records_;
            // The packet pointer leads into record_, which the next record overwrites, so a
            // callback that needs the bytes later must copy them.
            if (on_record) on_record(start_, record_.data() + 2, length_);
            have_ = 0;
            length_ = -1;
        }
    }
    offset_ += bytes;
    return true;
}

bool RecordScanner::finish() {
    // Leftover bytes mean a record was cut short, even if only one length byte arrived. Damage
    // found earlier keeps its offset.
    if (damage_ < 0 && have_ > 0) damage_ = start_;
    return damage_ < 0;
}

}  // namespace brindle::cli
