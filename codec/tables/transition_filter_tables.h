// Low-pass sections of the bandwidth transition filter, Q28, from the widest
// (row 0) to the narrowest (row 4). Each row is one second-order section
//   (B[0] + B[1] z^-1 + B[2] z^-2) / (1 + A[0] z^-1 + A[1] z^-2)
// for biquad_filter_q28; the filter interpolates between neighbouring rows
// while the internal rate changes.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t TRANSITION_FILTER_ROWS = 5;

inline constexpr std::array<std::array<int32_t, 3>, TRANSITION_FILTER_ROWS> kTransitionLowpassBQ28 = {{
    {250767114, 501534038, 250767114},
    {209867381, 419732057, 209867381},
    {170987846, 341967853, 170987846},
    {131531482, 263046905, 131531482},
    {89306658, 178584282, 89306658},
}};

inline constexpr std::array<std::array<int32_t, 2>, TRANSITION_FILTER_ROWS> kTransitionLowpassAQ28 = {{
    {506393414, 239854379},
    {411067935, 169683996},
    {306733530, 116694253},
    {185807084, 77959395},
    {35497197, 57401098},
}};

}  // namespace brindle
