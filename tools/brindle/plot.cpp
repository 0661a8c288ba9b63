/*
 * Draws two stacked panels over a shared time axis, bit rate as a line above and pitch as points
 * below, and passes the finished image to the output. PLplot keeps its state globally, so the
 * order of its calls matters: device, file, page and colours first, then plinit, the panels and
 * plend. Only after that is the drawn file read back and copied. The output is not committed here;
 * that remains with the caller.
 */
#include "tools/brindle/plot.h"

#include <plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brindle::cli {

namespace {

// Each call moves on to the next subpage, so the order of the calls decides which panel is on top.
void panel(const std::vector<double>& x, const std::vector<double>& y, double x_max, double y_max, const char* y_label,
           const char* title, bool points) {
    pladv(0);
    plvsta();
    plwind(0.0, x_max, 0.0, y_max);
    plcol0(15);  // black on the white background set below
    plbox("bcnst", 0.0, 0, "bcnstv", 0.0, 0);
    pllab("time (s)", y_label, title);
    // With no data the frame and labels are still drawn, so the page keeps its two panels.
    if (x.empty()) return;
    plcol0(9);  // blue
    if (points) {
        plssym(0.0, 0.6);
        plpoin(static_cast<PLINT>(x.size()), x.data(), y.data(), 17);  // small filled circles
    } else {
        plline(static_cast<PLINT>(x.size()), x.data(), y.data());
    }
}

// The floor keeps the axis from having no height when there are no values: with a floor of 100 the
// top is 110, while a peak of 200 gives 220.
double top_of(const std::vector<double>& v, double floor) {
    double m = floor;
    for (double x : v) m = std::max(m, x);
    return m * 1.1;
}

}  // namespace

bool draw_plot(const PlotData& data, PlotFormat format, OutputFile& out, std::string& error) {
    // PLplot opens and closes its file itself: it draws into a private
    // directory, and the bytes are then copied into the output, whose
    // writes are checked like every other.
    char dir_template[] = "/tmp/brindle-plot-XXXXXX";
    // mkdtemp fills in the name within dir_template and returns that same array, so dir is valid
    // only as long as the array is.
    const char* dir = ::mkdtemp(dir_template);
    if (dir == nullptr) {
        error = std::string("cannot draw the plot: ") + std::strerror(errno);
        return false;
    }
    const std::string drawn = std::string(dir) + (format == PlotFormat::png ? "/plot.png" : "/plot.svg");
    // The file goes first because rmdir removes only an empty directory.
    const auto cleanup = [&] {
        ::unlink(drawn.c_str());
        ::rmdir(dir);
    };
    plsdev(format == PlotFormat::png ? "pngcairo" : "svg");
    plsfnam(drawn.c_str());
    plspage(0.0, 0.0, 1200, 700, 0, 0);
    plscol0(0, 255, 255, 255);  // background
    plscol0(15, 0, 0, 0);       // axes and labels
    plscol0(9, 30, 90, 200);    // data
    plssub(1, 2);
    plinit();
    double x_max = 0.0;
    for (double t : data.rate_time_s) x_max = std::max(x_max, t);
    // The margin keeps the last point off the right edge, and the minimum of 0.1 s gives the axis
    // a width even without records.
    x_max = std::max(x_max + 0.02, 0.1);
    panel(data.rate_time_s, data.rate_kbps, x_max, top_of(data.rate_kbps, 1.0), "kbit/s",
          ("bit rate: " + data.title).c_str(), false);
    panel(data.pitch_time_s, data.pitch_hz, x_max, top_of(data.pitch_hz, 100.0), "Hz", "pitch (voiced frames)", true);
    // Ends the drawing and closes the file, which must happen before it is read below.
    plend();
    FILE* in = std::fopen(drawn.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot draw the plot: PLplot wrote nothing";
        cleanup();
        return false;
    }
    char buffer[65536];
    size_t n = 0;
    bool ok = true;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = out.write(buffer, static_cast<int64_t>(n));
    // Taken before fclose, after which the stream can't be asked. fread returns 0 both at the end
    // and on an error, so the loop alone can't tell them apart.
    const bool read_ok = !std::ferror(in);
    std::fclose(in);
    cleanup();
    if (!ok) {
        error = out.error();
        return false;
    }
    if (!read_ok) {
        error = "cannot draw the plot: cannot read PLplot's file";
        return false;
    }
    return true;
}

}  // namespace brindle::cli
