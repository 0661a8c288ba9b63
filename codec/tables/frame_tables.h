// Code tables of the frame parameters: the cumulative tables (16-bit CDFs
// rising from 0 to 65535, N + 1 entries for N symbols) with their decoder
// search start indices, the internal-rate table, the pitch-contour codebooks,
// the LTP scale values and the LTP codebook row counts. The long pitch-lag
// CDFs and the LTP codebooks are generated (pitch_lag_tables.h,
// ltp_codebooks.h); the NLSF stage CDFs belong to the NLSF codebooks.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

// Internal rate: index -> rate in kHz.
inline constexpr std::array<int32_t, 4> internal_rate_khz = {8, 12, 16, 24};

// ---- Cumulative tables ---------------------------------------------------

inline constexpr std::array<uint16_t, 5> internal_rate_cdf = {
    0, 16000, 32000, 48000, 65535,
};

// Type/offset symbol (2 * signal_type + quant_offset_type) of a packet's first frame.
inline constexpr std::array<uint16_t, 5> type_offset_cdf = {
    0, 37522, 41030, 44212, 65535,
};

// Type/offset symbol of later frames, selected by the previous frame's symbol.
inline constexpr std::array<std::array<uint16_t, 5>, 4> type_offset_conditional_cdf = {{
    {0, 57686, 61230, 62358, 65535},
    {0, 18346, 40067, 43659, 65535},
    {0, 22694, 24279, 35507, 65535},
    {0, 6067, 7215, 13010, 65535},
}};

// Gain index differences -4..+40, coded as 0..44.
inline constexpr std::array<uint16_t, 46> delta_gain_cdf = {
    0, 2358, 3856, 7023, 15376, 53058, 59135, 61555, 62784, 63498, 63949, 64265, 64478, 64647,
    64783, 64894, 64986, 65052, 65113, 65169, 65213, 65252, 65284, 65314, 65338, 65359, 65377,
    65392, 65403, 65415, 65424, 65432, 65440, 65448, 65455, 65462, 65470, 65477, 65484, 65491,
    65499, 65506, 65513, 65521, 65528, 65535,
};

// Absolute first gain index of a packet, by signal_type (0 voiced, 1 unvoiced).
inline constexpr std::array<std::array<uint16_t, 65>, 2> absolute_gain_cdf = {{
    {
        0, 18, 45, 94, 181, 320, 519, 777, 1093, 1468, 1909, 2417, 2997, 3657, 4404, 5245, 6185,
        7228, 8384, 9664, 11069, 12596, 14244, 16022, 17937, 19979, 22121, 24345, 26646, 29021,
        31454, 33927, 36438, 38982, 41538, 44068, 46532, 48904, 51160, 53265, 55184, 56904, 58422,
        59739, 60858, 61793, 62568, 63210, 63738, 64165, 64504, 64769, 64976, 65133, 65249, 65330,
        65386, 65424, 65451, 65471, 65487, 65501, 65513, 65524, 65535,
    },
    {
        0, 214, 581, 1261, 2376, 3920, 5742, 7632, 9449, 11157, 12780, 14352, 15897, 17427, 18949,
        20462, 21957, 23430, 24889, 26342, 27780, 29191, 30575, 31952, 33345, 34763, 36200, 37642,
        39083, 40519, 41930, 43291, 44602, 45885, 47154, 48402, 49619, 50805, 51959, 53069, 54127,
        55140, 56128, 57101, 58056, 58979, 59859, 60692, 61468, 62177, 62812, 63368, 63845, 64242,
        64563, 64818, 65023, 65184, 65306, 65391, 65447, 65482, 65505, 65521, 65535,
    },
}};

inline constexpr std::array<uint16_t, 6> nlsf_interp_cdf = {
    0, 3706, 8703, 19226, 30926, 65535,
};

inline constexpr std::array<uint16_t, 12> narrow_contour_cdf = {
    0, 14445, 18587, 25628, 30013, 34859, 40597, 48426, 54460, 59033, 62990, 65535,
};

inline constexpr std::array<uint16_t, 35> wide_contour_cdf = {
    0, 372, 843, 1315, 1836, 2644, 3576, 4719, 6088, 7621, 9396, 11509, 14245, 17618, 20777, 24294,
    27992, 33116, 40100, 44329, 47558, 50679, 53130, 55557, 57510, 59022, 60285, 61345, 62316,
    63140, 63762, 64321, 64729, 65099, 65535,
};

inline constexpr std::array<uint16_t, 4> periodicity_cdf = {
    0, 20992, 40788, 65535,
};

inline constexpr std::array<uint16_t, 11> ltp_index_cdf_p0 = {
    0, 49380, 54463, 56494, 58437, 60101, 61683, 62985, 64066, 64823, 65535,
};

inline constexpr std::array<uint16_t, 21> ltp_index_cdf_p1 = {
    0, 25290, 30654, 35710, 40386, 42937, 45250, 47459, 49411, 51348, 52974, 54517, 55976, 57423,
    58865, 60285, 61667, 62895, 63827, 64724, 65535,
};

inline constexpr std::array<uint16_t, 41> ltp_index_cdf_p2 = {
    0, 4958, 9439, 13581, 17638, 21651, 25015, 28025, 30287, 32406, 34330, 36240, 38130, 39790,
    41281, 42764, 44229, 45676, 47081, 48431, 49675, 50849, 51932, 52966, 53957, 54936, 55869,
    56789, 57708, 58504, 59285, 60043, 60796, 61542, 62218, 62871, 63483, 64076, 64583, 65062,
    65535,
};

inline constexpr std::array<uint16_t, 4> ltp_scale_cdf = {
    0, 32000, 48000, 65535,
};

inline constexpr std::array<uint16_t, 5> seed_cdf = {
    0, 16384, 32768, 49152, 65535,
};

inline constexpr std::array<uint16_t, 3> vad_flag_cdf = {
    0, 22000, 65535,
};

inline constexpr std::array<uint16_t, 5> terminator_cdf = {
    0, 20000, 45000, 56000, 65535,
};

// LTP index CDF of each periodicity class (10, 20, 40 symbols).
inline constexpr std::array<const uint16_t*, 3> ltp_index_cdfs = {
    ltp_index_cdf_p0.data(), ltp_index_cdf_p1.data(), ltp_index_cdf_p2.data()};

// ---- Decoder search start indices ----------------------------------------

inline constexpr int32_t INTERNAL_RATE_CDF_START = 2;
inline constexpr int32_t TYPE_OFFSET_CDF_START = 2;  // first-frame and conditional tables
inline constexpr int32_t ABSOLUTE_GAIN_CDF_START = 32;
inline constexpr int32_t DELTA_GAIN_CDF_START = 5;
inline constexpr int32_t NLSF_INTERP_CDF_START = 4;
inline constexpr int32_t NARROW_CONTOUR_CDF_START = 5;
inline constexpr int32_t WIDE_CONTOUR_CDF_START = 17;
inline constexpr int32_t PERIODICITY_CDF_START = 1;
inline constexpr std::array<int32_t, 3> ltp_index_cdf_start = {1, 3, 10};
inline constexpr int32_t LTP_SCALE_CDF_START = 2;
inline constexpr int32_t SEED_CDF_START = 2;
inline constexpr int32_t VAD_FLAG_CDF_START = 1;
inline constexpr int32_t TERMINATOR_CDF_START = 2;
// Pitch-lag CDFs of 8, 12, 16 and 24 kHz (by internal-rate index).
inline constexpr std::array<int32_t, 4> pitch_lag_cdf_start = {43, 64, 86, 128};

// ---- Pitch-contour codebooks ---------------------------------------------
// Lag offsets in samples; row = subframe 0..3, column = contour_index. The lag
// of subframe k is 2 * F + lag_index + offset[k][contour_index].

inline constexpr int32_t NARROW_CONTOUR_COUNT = 11;  // 8 kHz
inline constexpr int32_t WIDE_CONTOUR_COUNT = 34;    // 12, 16, 24 kHz

inline constexpr std::array<std::array<int16_t, 11>, 4> narrow_contour_offsets = {{
    {
        0, 2, -1, -1, -1, 0, 0, 1, 1, 0, 1,
    },
    {
        0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    },
    {
        0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0,
    },
    {
        0, -1, 2, 1, 0, 1, 1, 0, 0, -1, -1,
    },
}};

inline constexpr std::array<std::array<int16_t, 34>, 4> wide_contour_offsets = {{
    {
        -9, -7, -6, -5, -5, -4, -4, -3, -3, -2, -2, -2, -1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 2, 2, 2,
        3, 3, 4, 4, 5, 6, 5, 6, 8,
    },
    {
        -3, -2, -2, -2, -1, -1, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1,
        2, 1, 2, 2, 2, 2, 3,
    },
    {
        3, 3, 2, 2, 2, 2, 1, 2, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1, -1,
        -1, -1, -2, -2, -2,
    },
    {
        9, 8, 6, 5, 6, 5, 4, 4, 3, 3, 2, 2, 2, 1, 0, 1, 1, 0, 0, 0, -1, -1, -1, -2, -2, -2, -3, -3,
        -4, -4, -5, -5, -6, -7,
    },
}};

// ---- LTP ------------------------------------------------------------------

// LTP scale by ltp_scale_index, Q14.
inline constexpr std::array<int32_t, 3> ltp_scale_q14_table = {15565, 11469, 8192};

// Rows of the LTP codebook of each periodicity class.
inline constexpr std::array<int32_t, 3> ltp_codebook_rows = {10, 20, 40};

}  // namespace brindle
