// Contracts in debug and checked builds: a broken one stops the program and
// names the caller's line, and a release build compiles them away.
#include "codec/dsp/contract.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "codec/dsp/fixed_point.h"
#include "codec/dsp/index_cast.h"

namespace brindle {
namespace {

// Values the compiler cannot fold, so the checks run at run time.
volatile int32_t g_shift_32 = 32;
volatile int32_t g_minus_one = -1;

#if BRINDLE_CONTRACTS_ENABLED
TEST(ContractDeathTest, ShiftCountOutOfRangeIsReportedAtTheCallersLine) {
    // The report names this file: the helper's default argument carries the
    // place of the call, not of the helper.
    EXPECT_DEATH(static_cast<void>(lshift_wrap(1, g_shift_32)), "contract_test.cpp:.*lshift_wrap: shift count");
    EXPECT_DEATH(static_cast<void>(round_shift(5, g_shift_32 + 1)), "round_shift: shift count outside 1..32");
    EXPECT_DEATH(static_cast<void>(log2_to_lin(g_minus_one)), "log2_to_lin: negative argument");
}

TEST(ContractDeathTest, NegativeIndexIsReported) {
    EXPECT_DEATH(static_cast<void>(ix(g_minus_one)), "contract_test.cpp:.*negative array index");
}
#else
TEST(ContractDeathTest, ReleaseBuildsCompileContractsAway) {
    GTEST_SKIP() << "contracts are checked in debug and checked builds only";
}
#endif

TEST(Contract, ValuesInsideTheDomainPass) {
    EXPECT_EQ(lshift_wrap(1, 31), INT32_MIN);
    EXPECT_EQ(round_shift(5, 1), 3);
    EXPECT_EQ(ix(7), 7u);
}

}  // namespace
}  // namespace brindle
