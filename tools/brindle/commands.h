// The tool's commands. Each takes the arguments after its name and returns
// the exit status: 0 done, 1 the work failed (input, output, damage under
// --strict), 2 the command line was wrong.
#pragma once

#include <string>
#include <vector>

#include "tools/brindle/options.h"

namespace brindle::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

int encode_command(const std::vector<std::string>& args);
int decode_command(const std::vector<std::string>& args);
int info_command(const std::vector<std::string>& args);

// The options every command has.
std::vector<OptionDef> with_common_options(std::vector<OptionDef> defs);
void print_version();
// "brindle CMD: <error>" and a pointer to the help, then EXIT_USAGE.
int usage_error(const char* command, const std::string& error);

// Handles --help and --version; returns true when one was given (the
// command then returns EXIT_OK).
bool handled_help_or_version(const ParsedOptions& parsed, const std::string& usage, const std::vector<OptionDef>& defs);

// The decoder rate for a stream whose first packet is coded at
// internal_rate: 8000 Hz for 8 kHz, 16000 Hz for 12 and 16 kHz, 48000 Hz
// for 24 kHz.
int32_t decode_rate_for_internal_rate(int32_t internal_rate);

}  // namespace brindle::cli
