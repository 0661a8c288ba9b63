// Command-line options of one command: long names with an optional short
// letter, flags or options with a value ("--rate 8000", "--rate=8000",
// "-r 8000", "-r8000"), "--" to end the options and "-" as a file name.
// Errors name the option and what was wrong.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindle::cli {

struct OptionDef {
    const char* long_name;   // without the dashes
    char short_name;         // 0 when none
    const char* value_name;  // null for a flag
    const char* help;
};

struct ParsedOptions {
    std::map<std::string, std::string> values;  // by long name; "" for a flag
    std::vector<std::string> files;
    bool has(const std::string& name) const { return values.count(name) != 0; }
    const std::string& value(const std::string& name) const { return values.at(name); }
};

// Returns false with a message in `error` (without the program name).
bool parse_options(const std::vector<std::string>& args, const std::vector<OptionDef>& defs, ParsedOptions& parsed,
                   std::string& error);

// The options part of a help text, one per line.
std::string describe_options(const std::vector<OptionDef>& defs);

// A whole number in [min, max]; a "k" suffix multiplies by 1000 and allows
// a fraction ("12.5k" is 12500). Empty when the text is not such a number.
std::optional<int32_t> parse_number(const std::string& text, int32_t min, int32_t max, bool allow_k);

}  // namespace brindle::cli
