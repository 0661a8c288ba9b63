// Every kept input of the codec's fuzz targets, replayed under the normal
// build: the decoder's and the encoder's packet APIs. (The codec object's
// target builds the interface in: tests/fuzz/codec_object_replay_test.cpp.)
//
// The targets are compiled into this suite with their entry points renamed,
// so that both fit in one program.
#define LLVMFuzzerTestOneInput decoder_packet_fuzz_one_input
#include "fuzz/decoder_packet_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#define LLVMFuzzerTestOneInput encoder_packet_fuzz_one_input
#include "fuzz/encoder_packet_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "fuzz/corpus_replay.h"

namespace {

TEST(FuzzReplay, DecoderPacketInputsDecodeWithoutFault) {
    brindle::fuzz::replay_corpus("decoder_packet", decoder_packet_fuzz_one_input);
}

TEST(FuzzReplay, EncoderPacketInputsEncodeAndDecodeWithoutFault) {
    brindle::fuzz::replay_corpus("encoder_packet", encoder_packet_fuzz_one_input);
}

}  // namespace
