// Differential-test helpers in the manner of a checkasm harness: a fast
// kernel and its plain reference run on the same random input, and every
// output and state field is compared; a failure lists each field that
// differs with the first differing positions, so the fault shows at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace brindle::test {

// Collects the differences of named fields between a reference and a
// candidate run. Empty report() means the runs agree.
class FieldDiff {
public:
    template <typename T>
    void array(const char* name, const T* reference, const T* candidate, std::size_t n) {
        std::size_t shown = 0;
        std::size_t differing = 0;
        std::ostringstream line;
        for (std::size_t i = 0; i < n; ++i) {
            if (reference[i] == candidate[i]) continue;
            ++differing;
            if (shown < 4) {
                line << " [" << i << "] " << static_cast<int64_t>(reference[i]) << " vs "
                     << static_cast<int64_t>(candidate[i]) << ';';
                ++shown;
            }
        }
        if (differing != 0)
            out_ << "  " << name << ": " << differing << " of " << n << " differ:" << line.str() << '\n';
    }
    template <typename Container>
    void field(const char* name, const Container& reference, const Container& candidate) {
        array(name, reference.data(), candidate.data(), reference.size());
    }
    template <typename T>
    void value(const char* name, T reference, T candidate) {
        array(name, &reference, &candidate, 1);
    }
    std::string report() const { return out_.str(); }

private:
    std::ostringstream out_;
};

}  // namespace brindle::test
