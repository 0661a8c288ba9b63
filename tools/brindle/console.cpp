/*
 * Formats messages and writes them to stderr, filtered by the quiet and verbose flags. Progress
 * redraws a single terminal line in place, and done(), which its destructor also calls, wipes that
 * line.
 */
#include "tools/brindle/console.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace brindle::cli {

namespace {
constexpr double PROGRESS_AFTER_SECONDS = 5.0;  // of audio
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);
}  // namespace

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up `args`, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // One extra byte holds the terminating zero: "abc" needs 4. A negative n, a formatting error,
    // yields an empty string.
    std::vector<char> buffer(static_cast<size_t>(n > 0 ? n : 0) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
    va_end(again);
    return std::string(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
}

void Console::error(const std::string& message) const { std::fprintf(stderr, "brindle: %s\n", message.c_str()); }

void Console::warn(const std::string& message) const {
    if (!quiet_) std::fprintf(stderr, "brindle: warning: %s\n", message.c_str());
}

void Console::summary(const std::string& message) const {
    if (!quiet_) std::fprintf(stderr, "%s\n", message.c_str());
}

void Console::detail(const std::string& message) const {
    if (verbose_ && !quiet_) std::fprintf(stderr, "brindle: %s\n", message.c_str());
}

Progress::Progress(const Console& console, const char* verb, double total_seconds)
    : enabled_(!console.quiet() && ::isatty(STDERR_FILENO) == 1), verb_(verb), total_(total_seconds) {}

void Progress::update(double seconds_done) {
    if (!enabled_) return;
    // A known total of 5 s or more shows the line at once; otherwise it waits until 5 s are done.
    if (seconds_done < PROGRESS_AFTER_SECONDS && (total_ < 0 || total_ < PROGRESS_AFTER_SECONDS)) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < PROGRESS_INTERVAL) return;
    last_ = now;
    shown_ = true;
    if (total_ > 0) {
        // "\r" returns to the line's start and "\033[K" erases what a longer previous text left
        // behind.
        std::fprintf(stderr, "\r%s %.1f of %.1f s (%3.0f%%)\033[K", verb_, seconds_done, total_,
                     100.0 * seconds_done / total_);
    } else {
        std::fprintf(stderr, "\r%s %.1f s\033[K", verb_, seconds_done);
    }
    std::fflush(stderr);
}

void Progress::done() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace brindle::cli
