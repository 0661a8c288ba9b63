// Every kept input of the codec object's fuzz target (stream decoding
// through CreateBrindleCodec, Init, SetDecodeData and Decode), replayed
// against the shared library under the normal build.
#define LLVMFuzzerTestOneInput codec_object_fuzz_one_input
#include "fuzz/codec_object_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "fuzz/corpus_replay.h"

namespace {

TEST(FuzzReplay, CodecObjectStreamsDecodeWithoutFault) {
    brindle::fuzz::replay_corpus("codec_object", codec_object_fuzz_one_input);
}

}  // namespace
