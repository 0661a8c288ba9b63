// Code tables of the excitation pulse block: the rate-level and block-total
// CDFs, the pair and group-of-four split tables, the low-bit and sign tables,
// and the encoder's bit-cost tables (Q6 = bits x 64). The group-of-eight and
// block split tables are generated data (pulse_split_tables.h).
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

inline constexpr int32_t PULSE_RATE_LEVELS = 9;
inline constexpr int32_t PULSE_BLOCK_LENGTH = 16;
inline constexpr int32_t PULSE_MAX_BLOCKS = 30;  // 480 samples at 24 kHz

// A block total of 19 is the escape symbol: the block was halved once more.
inline constexpr int32_t PULSE_TOTAL_ESCAPE = 19;
inline constexpr int32_t PULSE_ESCAPE_TABLE = 9;

// Largest total each level of the split tree can hold.
inline constexpr int32_t PULSE_MAX_PAIR = 6;
inline constexpr int32_t PULSE_MAX_GROUP4 = 8;
inline constexpr int32_t PULSE_MAX_GROUP8 = 12;
inline constexpr int32_t PULSE_MAX_BLOCK = 18;

// Decoder search starts.
inline constexpr int32_t PULSE_RATE_LEVEL_START = 4;
inline constexpr int32_t PULSE_BLOCK_TOTAL_START = 6;
inline constexpr int32_t PULSE_LOW_BIT_START = 1;
inline constexpr int32_t PULSE_SIGN_START = 1;

// Rate level, by signal type (0 voiced, 1 unvoiced).
inline constexpr std::array<std::array<uint16_t, 10>, 2> pulse_rate_level_cdf = {{
    {0, 2005, 12717, 20281, 31328, 36234, 45816, 57753, 63104, 65535},
    {0, 8553, 23489, 36031, 46295, 53519, 56519, 59151, 64185, 65535},
}};

// Block total 0..18 and the escape 19, by rate level; row 9 codes what
// follows an escape.
inline constexpr std::array<std::array<uint16_t, 21>, 10> pulse_block_total_cdf = {{
    {0, 47113, 61501, 64590, 65125, 65277, 65352, 65407, 65450, 65474, 65488, 65501, 65508, 65514, 65516, 65520, 65521, 65523, 65524, 65526, 65535},
    {0, 26368, 47760, 58803, 63085, 64567, 65113, 65333, 65424, 65474, 65498, 65511, 65517, 65520, 65523, 65525, 65526, 65528, 65529, 65530, 65535},
    {0, 9601, 28014, 45877, 57210, 62560, 64611, 65260, 65447, 65500, 65511, 65519, 65521, 65525, 65526, 65529, 65530, 65531, 65532, 65534, 65535},
    {0, 3351, 12462, 25972, 39782, 50686, 57644, 61525, 63521, 64506, 65009, 65255, 65375, 65441, 65471, 65488, 65497, 65505, 65509, 65512, 65535},
    {0, 488, 2944, 9295, 19712, 32160, 43976, 53121, 59144, 62518, 64213, 65016, 65346, 65470, 65511, 65515, 65525, 65529, 65531, 65534, 65535},
    {0, 17013, 30405, 40812, 48142, 53466, 57166, 59845, 61650, 62873, 63684, 64223, 64575, 64811, 64959, 65051, 65111, 65143, 65165, 65183, 65535},
    {0, 2994, 8323, 15845, 24196, 32300, 39340, 45140, 49813, 53474, 56349, 58518, 60167, 61397, 62313, 62969, 63410, 63715, 63906, 64056, 65535},
    {0, 88, 721, 2795, 7542, 14888, 24420, 34593, 43912, 51484, 56962, 60558, 62760, 64037, 64716, 65069, 65262, 65358, 65398, 65420, 65535},
    {0, 287, 789, 2064, 4398, 8174, 13534, 20151, 27347, 34533, 41295, 47242, 52070, 55772, 58458, 60381, 61679, 62533, 63109, 63519, 65535},
    {0, 1, 3, 91, 4521, 14708, 28329, 41955, 52116, 58375, 61729, 63534, 64459, 64924, 65092, 65164, 65182, 65198, 65203, 65211, 65535},
}};

// Split tables: the CDFs of parent totals p = 1..pmax one after another; the
// CDF of parent p (child value 0..p, p + 2 entries) starts at
// pulse_split_offset[p]. Shared by all four levels.
inline constexpr std::array<int32_t, 19> pulse_split_offset = {
    0, 0, 3, 7, 12, 18, 25, 33, 42, 52, 63, 75, 88, 102, 117, 133, 150, 168, 187,
};

// Pair level (p = 1..6): first sample of the pair.
inline constexpr std::array<uint16_t, 33> pulse_split_pair_cdf = {
    0, 32748, 65535,  // p = 1
    0, 9505, 56230, 65535,  // p = 2
    0, 4093, 32204, 61720, 65535,  // p = 3
    0, 2285, 16207, 48750, 63424, 65535,  // p = 4
    0, 1709, 9446, 32026, 55752, 63876, 65535,  // p = 5
    0, 1623, 6986, 21845, 45381, 59147, 64186, 65535,  // p = 6
};

// Group-of-four level (p = 1..8): first pair of the group. Children above 6
// have empty slots.
inline constexpr std::array<uint16_t, 52> pulse_split_group4_cdf = {
    0, 32691, 65535,  // p = 1
    0, 12782, 52752, 65535,  // p = 2
    0, 4847, 32665, 60899, 65535,  // p = 3
    0, 2500, 17305, 47989, 63369, 65535,  // p = 4
    0, 1843, 10329, 32419, 55433, 64277, 65535,  // p = 5
    0, 1485, 7062, 21465, 43414, 59079, 64623, 65535,  // p = 6
    0, 0, 4841, 14797, 31799, 49667, 61309, 65535, 65535,  // p = 7
    0, 0, 0, 8032, 21695, 41078, 56317, 65535, 65535, 65535,  // p = 8
};

// Low bits shifted out of halved blocks.
inline constexpr std::array<uint16_t, 3> pulse_low_bit_cdf = {0, 40000, 65535};

// Middle value of the sign CDF (0, v, 65535): row 2 * signal_type +
// quant_offset_type, column rate level.
inline constexpr std::array<std::array<uint16_t, 9>, 4> pulse_sign_middle = {{
    {37840, 36944, 36251, 35304, 34715, 35503, 34529, 34296, 34016},
    {47659, 44945, 42503, 40235, 38569, 40254, 37851, 37243, 36595},
    {43410, 44121, 43127, 40978, 38845, 40433, 38252, 37795, 36637},
    {59159, 55630, 51806, 48073, 45036, 48416, 43857, 42678, 41146},
}};

// The 36 sign CDFs, index 9 * (2 * signal_type + quant_offset_type) + rate level.
inline constexpr std::array<std::array<uint16_t, 3>, 36> pulse_sign_cdf = [] {
    std::array<std::array<uint16_t, 3>, 36> cdf{};
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t level = 0; level < PULSE_RATE_LEVELS; ++level) {
            cdf[static_cast<uint32_t>(row * PULSE_RATE_LEVELS + level)] = {
                0, pulse_sign_middle[static_cast<uint32_t>(row)][static_cast<uint32_t>(level)], 65535};
        }
    }
    return cdf;
}();

// Encoder bit costs, Q6. Rate level by signal type.
inline constexpr std::array<std::array<int16_t, 9>, 2> pulse_rate_level_cost_q6 = {{
    {322, 167, 199, 164, 239, 178, 157, 231, 304},
    {188, 137, 153, 171, 204, 285, 297, 237, 358},
}};

// Block total 0..18 and the escape 19, by rate level.
inline constexpr std::array<std::array<int16_t, 20>, 9> pulse_block_total_cost_q6 = {{
    {30, 140, 282, 444, 560, 625, 654, 677, 731, 780, 787, 844, 859, 960, 896, 1024, 960, 1024, 960, 821},
    {84, 103, 164, 252, 350, 442, 526, 607, 663, 731, 787, 859, 923, 923, 960, 1024, 960, 1024, 1024, 875},
    {177, 117, 120, 162, 231, 320, 426, 541, 657, 803, 832, 960, 896, 1024, 923, 1024, 1024, 1024, 960, 1024},
    {275, 182, 146, 144, 166, 207, 261, 322, 388, 450, 516, 582, 637, 710, 762, 821, 832, 896, 923, 734},
    {452, 303, 216, 170, 153, 158, 182, 220, 274, 337, 406, 489, 579, 681, 896, 811, 896, 960, 923, 1024},
    {125, 147, 170, 202, 232, 265, 295, 332, 368, 406, 443, 483, 520, 563, 606, 646, 704, 739, 757, 483},
    {285, 232, 200, 190, 193, 206, 224, 244, 266, 289, 315, 340, 367, 394, 425, 462, 496, 539, 561, 350},
    {611, 428, 319, 242, 202, 178, 172, 180, 199, 229, 268, 313, 364, 422, 482, 538, 603, 683, 739, 586},
    {501, 450, 364, 308, 264, 231, 212, 204, 204, 210, 222, 241, 265, 295, 326, 362, 401, 437, 469, 321},
}};

}  // namespace brindle
