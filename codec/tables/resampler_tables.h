// Coefficients of the sample-rate converter (16-bit signed).
//
// Decimating tables: the first two values are the AR2 feedback coefficients
// (Q14) of the pre-filter, the rest are FIR taps. The phased tables store six
// taps per phase, phase after phase; a 12-tap filter for phase f uses row f
// forwards and row (phases - 1 - f) backwards. The ARMA4 tables (seven values)
// are the elliptic pre-filters for conversions from 44.1 kHz.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t RESAMPLER_FIR_TAPS_PER_PHASE = 6;

// Decimating FIR mode: AR2 pair, then phase rows.
inline constexpr std::array<int16_t, 2 + 3 * 6> resampler_down_3_4_coefs = {
    -18249, -12532,                        //
    -97, 284, -495, 309, 10268, 20317,     // phase 0
    -94, 156, -48, -720, 5984, 18278,      // phase 1
    -45, -4, 237, -847, 2540, 14662,       // phase 2
};
inline constexpr std::array<int16_t, 2 + 2 * 6> resampler_down_2_3_coefs = {
    -11891, -12486,                        //
    20, 211, -657, 688, 8423, 15911,       // phase 0
    -44, 197, -152, -653, 3855, 13015,     // phase 1
};
inline constexpr std::array<int16_t, 2 + 6> resampler_down_1_2_coefs = {
    2415, -13101,                          //
    158, -295, -400, 1265, 4832, 7968,     // half of a symmetric 12-tap filter
};
inline constexpr std::array<int16_t, 2 + 3 * 6> resampler_down_3_8_coefs = {
    13270, -13738,                         //
    -294, -123, 747, 2043, 3339, 3995,     // phase 0
    -151, -311, 414, 1583, 2947, 3877,     // phase 1
    -33, -389, 143, 1141, 2503, 3653,      // phase 2
};
inline constexpr std::array<int16_t, 2 + 6> resampler_down_1_3_coefs = {
    16643, -14000,                         //
    -331, 19, 581, 1421, 2290, 2845,       // half of a symmetric 12-tap filter
};

// Stand-alone decimators of the pitch analysis: AR2 pair, then FIR taps.
inline constexpr std::array<int16_t, 2 + 4> resampler_down2_3_coefs = {-2797, -6507, 4697, 10739, 1567, 8276};
inline constexpr std::array<int16_t, 2 + 3> resampler_down3_coefs = {16777, -9792, 890, 1614, 2148};

// ARMA4 pre-filters of the IIR-FIR mode for out:in = N:441.
inline constexpr std::array<int16_t, 7> resampler_arma4_320_441_coefs = {31454, 24746, -9706, -3386,
                                                                          -17911, -13243, 24797};
inline constexpr std::array<int16_t, 7> resampler_arma4_240_441_coefs = {28721, 11254, 3189, -2546,
                                                                          -1495, -12618, 11562};
inline constexpr std::array<int16_t, 7> resampler_arma4_160_441_coefs = {23492, -6457, 14358, -4856,
                                                                          14654, -13008, 4456};
inline constexpr std::array<int16_t, 7> resampler_arma4_120_441_coefs = {19311, -15569, 19489, -6950,
                                                                          21441, -13559, 2370};
inline constexpr std::array<int16_t, 7> resampler_arma4_80_441_coefs = {13248, -23849, 24126, -9486,
                                                                         26806, -14286, 1065};

// All-pass coefficients of the fixed 2x stages.
// Plain 2:1 and 4:1 decimation.
inline constexpr int16_t RESAMPLER_DOWN2_COEF_0 = 9872;
inline constexpr int16_t RESAMPLER_DOWN2_COEF_1 = -25727;
// Plain 1:2 and 1:4 interpolation.
inline constexpr int16_t RESAMPLER_UP2_COEF_0 = 8102;
inline constexpr int16_t RESAMPLER_UP2_COEF_1 = -28753;
// High-quality 1:2 interpolation: two all-pass sections per branch, a notch
// across the branches and an output gain.
inline constexpr int16_t RESAMPLER_UP2_HQ_BRANCH0_COEF_0 = 4280;
inline constexpr int16_t RESAMPLER_UP2_HQ_BRANCH0_COEF_1 = -31809;
inline constexpr int16_t RESAMPLER_UP2_HQ_BRANCH1_COEF_0 = 16295;
inline constexpr int16_t RESAMPLER_UP2_HQ_BRANCH1_COEF_1 = -11521;
inline constexpr int16_t RESAMPLER_UP2_HQ_NOTCH_0 = 7864;
inline constexpr int16_t RESAMPLER_UP2_HQ_NOTCH_1 = -3604;
inline constexpr int16_t RESAMPLER_UP2_HQ_NOTCH_2 = 13107;
inline constexpr int16_t RESAMPLER_UP2_HQ_GAIN = 28508;

}  // namespace brindle
