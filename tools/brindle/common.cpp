/*
 * Gives the commands their shared options, version line, usage errors and choice of decoding rate.
 * A command extends its own option list with with_common_options(), and the same list can then be
 * passed to handled_help_or_version() to print the help.
 */
#include <sndfile.h>
#include <soxr.h>

#include <cstdio>

#include "api/brindle/brindle.h"
#include "tools/brindle/commands.h"

#ifndef BRINDLE_TOOL_VERSION
#define BRINDLE_TOOL_VERSION "unknown"
#endif

namespace brindle::cli {

std::vector<OptionDef> with_common_options(std::vector<OptionDef> defs) {
    defs.push_back({"quiet", 'q', nullptr, "no summary, warnings or progress; errors only"});
    defs.push_back({"verbose", 'v', nullptr, "also the settings and details of the input"});
    defs.push_back({"help", 'h', nullptr, "this help"});
    // The 0 stands where the others have a letter; 'v' already means verbose.
    defs.push_back({"version", 0, nullptr, "the versions of the tool and its libraries"});
    return defs;
}

void print_version() {
    std::printf("brindle %s (library %s, %s, %s)\n", BRINDLE_TOOL_VERSION, brindle_version(), sf_version_string(),
                soxr_version());
}

int usage_error(const char* command, const std::string& error) {
    std::fprintf(stderr, "brindle %s: %s\nTry 'brindle %s --help'.\n", command, error.c_str(), command);
    return EXIT_USAGE;
}

bool handled_help_or_version(const ParsedOptions& parsed, const std::string& usage,
                             const std::vector<OptionDef>& defs) {
    // Help is looked up first, so when both options are given the version is not printed.
    if (parsed.has("help")) {
        std::fputs(usage.c_str(), stdout);
        std::fputs("\nOptions:\n", stdout);
        std::fputs(describe_options(defs).c_str(), stdout);
        return true;
    }
    if (parsed.has("version")) {
        print_version();
        return true;
    }
    return false;
}

int32_t decode_rate_for_internal_rate(int32_t internal_rate) {
    // The limits are upper bounds: 8001 to 16000 gives 16000, and anything above gives 48000.
    if (internal_rate <= 8000) return 8000;
    if (internal_rate <= 16000) return 16000;
    return 48000;
}

}  // namespace brindle::cli
