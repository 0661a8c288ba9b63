// What the tool tells its user, all on stderr so that stdout can carry
// audio or a stream: errors (always), warnings and the summary line (not
// with --quiet), details (with --verbose), and a progress line that is
// shown only when stderr is a terminal and the work is longer than a few
// seconds of audio.
#pragma once

#include <chrono>
#include <cstdarg>
#include <string>

namespace brindle::cli {

class Console {
public:
    Console(bool quiet, bool verbose) : quiet_(quiet), verbose_(verbose) {}

    // "brindle: <message>", always.
    void error(const std::string& message) const;
    void warn(const std::string& message) const;
    void summary(const std::string& message) const;
    void detail(const std::string& message) const;

    bool quiet() const { return quiet_; }
    bool verbose() const { return verbose_; }

private:
    bool quiet_;
    bool verbose_;
};

class Progress {
public:
    // total_seconds: of audio, negative when not known.
    Progress(const Console& console, const char* verb, double total_seconds);
    ~Progress() { done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(double seconds_done);
    // Clears the line.
    void done();

private:
    bool enabled_;
    bool shown_ = false;
    const char* verb_;
    double total_;
    std::chrono::steady_clock::time_point last_{};
};

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brindle::cli
