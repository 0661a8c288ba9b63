// Reading a fuzz input as a sequence of small fields, and the check that
// ends a run when a property of the codec does not hold.
//
// The reader never fails: past the end every field reads as zero and every
// byte run as empty, so a target walks any input, even an empty one, to the
// end of its script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace brindle::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - pos_; }
    bool empty() const { return pos_ >= size_; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | (u8() << 8));
    }
    int32_t i32() {
        uint32_t v = 0;
        for (int32_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(u8()) << (8 * k);
        return static_cast<int32_t>(v);
    }

    // Up to n bytes (fewer at the end of the input); returns where they start.
    const uint8_t* take(size_t n, size_t& taken) {
        taken = n < remaining() ? n : remaining();
        const uint8_t* at = data_ + pos_;
        pos_ += taken;
        return at;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A broken property is a finding like a sanitizer report: say which one and
// abort, so that libFuzzer keeps the input and the replay test fails on it.
inline void fuzz_check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace brindle::fuzz
