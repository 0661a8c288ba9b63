// brindle: encodes audio to voice messages, decodes them back and tells
// what they hold, through the library's C interface (brindle.h).
//
//   brindle encode [OPTIONS] IN OUT.bvm
//   brindle decode [OPTIONS] IN.bvm OUT
//   brindle info [OPTIONS] IN.bvm
//
// Messages go to stderr, so that "-" can put audio or a stream on stdout.
// Exit status: 0 done, 1 the work failed, 2 the command line was wrong.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/brindle/commands.h"

namespace {

const char* const USAGE =
    "usage: brindle encode [OPTIONS] IN OUT.bvm    audio to a voice message\n"
    "       brindle decode [OPTIONS] IN.bvm OUT    a voice message to audio\n"
    "       brindle info [OPTIONS] IN.bvm          what a voice message holds\n"
    "       brindle --help | --version\n"
    "\n"
    "'brindle COMMAND --help' lists a command's options; 'man brindle' has them all.\n";

int run(int argc, char** argv) {
    using namespace brindle::cli;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    if (command == "--version") {
        print_version();
        return EXIT_OK;
    }
    if (command == "encode") return encode_command(rest);
    if (command == "decode") return decode_command(rest);
    if (command == "info") return info_command(rest);
    std::fprintf(stderr, "brindle: unknown command '%s'\n", command.c_str());
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

}  // namespace

// Nothing below throws on bad input; what could still escape (memory
// running out) ends in one line and status 1, never in an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "brindle: unexpected failure\n");
    }
    return brindle::cli::EXIT_FAILED;
}
