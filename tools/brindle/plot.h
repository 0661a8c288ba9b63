// Bit rate and pitch over time, drawn with PLplot as PNG or SVG.
#pragma once

#include <string>
#include <vector>

#include "tools/brindle/output_file.h"

namespace brindle::cli {

struct PlotData {
    std::string title;
    std::vector<double> rate_time_s, rate_kbps;  // one point per record (at its start)
    std::vector<double> pitch_time_s, pitch_hz;  // voiced frames only
};

enum class PlotFormat { png, svg };

// Draws into `out`. Returns false with a message in `error`.
bool draw_plot(const PlotData& data, PlotFormat format, OutputFile& out, std::string& error);

}  // namespace brindle::cli
