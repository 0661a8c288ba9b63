// Every kept input of the codec object's fuzz target (sequences of all eight
// operations on two or three objects), replayed under the normal build. The
// target reads the shared codec's use count, so this suite builds the
// interface's sources in instead of linking the shared library.
#define LLVMFuzzerTestOneInput codec_object_fuzz_one_input
#include "fuzz/codec_object_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "fuzz/corpus_replay.h"

namespace {

TEST(FuzzReplay, CodecObjectSequencesKeepTheirProperties) {
    brindle::fuzz::replay_corpus("codec_object", codec_object_fuzz_one_input);
}

}  // namespace
