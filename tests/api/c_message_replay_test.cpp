// Every kept input of the C interface's fuzz target (fuzz/corpus/
// c_message), replayed under the normal build and the sanitizers.
#define LLVMFuzzerTestOneInput c_message_fuzz_one_input
#include "fuzz/c_message_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "fuzz/corpus_replay.h"

namespace {

TEST(FuzzReplay, CMessageInputsReadWithoutFault) {
    brindle::fuzz::replay_corpus("c_message", c_message_fuzz_one_input);
}

}  // namespace
