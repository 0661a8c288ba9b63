// The partial sorts (the NLSF search's k least costs, the pitch search's k
// largest correlations) against their insertion forms, at every kept count on
// both sides of where the fast form hands over to insertion: random values
// over the whole range, few distinct values (ties decide the order of the
// positions), sorted either way, all equal and the extremes of the type.
// Whole arrays are compared, so a form that writes beyond the k kept entries
// fails too.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "codec/dsp/index_cast.h"
#include "codec/dsp/sorting.h"

namespace brindle {
namespace {

enum class Fill { Random, FewValues, Increasing, Decreasing, AllEqual, Extremes };
constexpr Fill FILLS[] = {Fill::Random,     Fill::FewValues, Fill::Increasing,
                          Fill::Decreasing, Fill::AllEqual,  Fill::Extremes};

template <typename T>
std::vector<T> values(Fill fill, int32_t n, std::mt19937& rng) {
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    std::vector<T> v(ix(n));
    for (int32_t i = 0; i < n; ++i) {
        T& x = v[ix(i)];
        switch (fill) {
            case Fill::Random: x = static_cast<T>(rng()); break;
            case Fill::FewValues: x = static_cast<T>(static_cast<int32_t>(rng() % 3) - 1); break;
            case Fill::Increasing: x = static_cast<T>(i - 40); break;
            case Fill::Decreasing: x = static_cast<T>(40 - i); break;
            case Fill::AllEqual: x = 7; break;
            case Fill::Extremes: x = rng() % 2 == 0 ? lo : hi; break;
        }
    }
    return v;
}

template <typename T, typename Fast, typename Reference>
void expect_same_as_insertion(Fast fast, Reference reference, uint32_t seed) {
    std::mt19937 rng(seed);
    for (const Fill fill : FILLS) {
        for (int32_t k = 1; k <= 10; ++k) {
            for (const int32_t n : {k, k + 1, 2 * k + 3, 33, 65}) {
                if (n < k) continue;
                std::vector<T> v = values<T>(fill, n, rng);
                std::vector<T> w = v;
                std::vector<int32_t> idx(ix(k), -1);
                std::vector<int32_t> idx_ref(ix(k), -1);
                fast(v.data(), idx.data(), n, k);
                reference(w.data(), idx_ref.data(), n, k);
                ASSERT_EQ(v, w) << "fill " << static_cast<int>(fill) << ", k " << k << ", n " << n;
                ASSERT_EQ(idx, idx_ref) << "fill " << static_cast<int>(fill) << ", k " << k << ", n " << n;
            }
        }
    }
}

TEST(PartialSortKernels, LeastValuesMatchInsertion) {
    expect_same_as_insertion<int32_t>(sort_increasing_partial, sort_increasing_partial_reference, 1501);
}

TEST(PartialSortKernels, GreatestValuesMatchInsertion) {
    expect_same_as_insertion<int16_t>(sort_decreasing_partial_16, sort_decreasing_partial_16_reference, 1502);
}

}  // namespace
}  // namespace brindle
