/*
 * Turns the command line's argument strings into values keyed by long option name plus a list of
 * files, lays out the help text and converts number text. The parser and the help text both work
 * from the same table of definitions, so an entry added there shows up in both. Parsing goes left
 * to right and stops at the first error, so what was stored before it stays in the result. Option
 * values are kept as text; turning one into a number is a separate call.
 */
#include "tools/brindle/options.h"

#include <cstdio>

namespace brindle::cli {

namespace {

// The result points into the caller's vector, so it holds only while that vector is unchanged.
// Names must match in full: a shortened name is not found.
const OptionDef* find_long(const std::vector<OptionDef>& defs, const std::string& name) {
    for (const OptionDef& s : defs) {
        if (name == s.long_name) return &s;
    }
    return nullptr;
}

const OptionDef* find_short(const std::vector<OptionDef>& defs, char c) {
    for (const OptionDef& s : defs) {
        if (s.short_name != 0 && s.short_name == c) return &s;
    }
    return nullptr;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, const std::vector<OptionDef>& defs, ParsedOptions& parsed,
                   std::string& error) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument counts as a file name, as does "-", so a[1] can be read further down
        // for a short option.
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            parsed.files.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        const OptionDef* def = nullptr;
        std::string shown;
        std::optional<std::string> inline_value;
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            // For "--rate=8000" the '=' is at 6, so the name is the 4 characters from 2 and the
            // value is "8000". "--rate=" gives an empty value, which still counts as given.
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            def = find_long(defs, name);
            shown = "--" + name;
            if (eq != std::string::npos) inline_value = a.substr(eq + 1);
        } else {
            // Letters can't be bundled: "-ab" is option a with the value "b", an error when a is a
            // flag.
            def = find_short(defs, a[1]);
            shown = a.substr(0, 2);
            if (a.size() > 2) inline_value = a.substr(2);
        }
        if (def == nullptr) {
            error = "unknown option '" + shown + "'";
            return false;
        }
        // Both spellings store under the long name, so a repeated option keeps its last value.
        const std::string name = def->long_name;
        if (def->value_name == nullptr) {
            if (inline_value) {
                error = "option " + shown + " takes no value";
                return false;
            }
            parsed.values[name] = "";
            continue;
        }
        if (inline_value) {
            parsed.values[name] = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so a value may begin with a dash.
            // Advancing i keeps it from being parsed again as an option or file.
            parsed.values[name] = args[++i];
        } else {
            error = "option " + shown + " needs a value (" + def->value_name + ")";
            return false;
        }
    }
    return true;
}

std::string describe_options(const std::vector<OptionDef>& defs) {
    std::string text;
    for (const OptionDef& s : defs) {
        std::string left = s.short_name != 0 ? std::string("  -") + s.short_name + ", " : std::string("      ");
        left += std::string("--") + s.long_name;
        if (s.value_name != nullptr) left += std::string(" ") + s.value_name;
        // Help starts in column 24. A left part of 23 characters still gets one space; from 24 on,
        // the help moves to its own line.
        if (left.size() < 24)
            left.resize(24, ' ');
        else
            left += "\n" + std::string(24, ' ');
        text += left + s.help + "\n";
    }
    return text;
}

std::optional<int32_t> parse_number(const std::string& text, int32_t min, int32_t max, bool allow_k) {
    // Twelve characters at most keep the products with 1000 below well inside 64 bits.
    if (text.empty() || text.size() > 12) return std::nullopt;
    int64_t whole = 0;
    int64_t fraction = 0;
    int64_t fraction_scale = 1;
    bool seen_digit = false;
    bool in_fraction = false;
    bool kilo = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            seen_digit = true;
            if (in_fraction) {
                fraction = fraction * 10 + (c - '0');
                fraction_scale *= 10;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else if (c == '.' && allow_k && !in_fraction) {
            in_fraction = true;
        } else if ((c == 'k' || c == 'K') && allow_k && i + 1 == text.size() && seen_digit) {
            kilo = true;
        } else {
            return std::nullopt;
        }
    }
    // A fraction needs the suffix: "12.5" is refused. Signs never get this far, as the loop
    // rejects them.
    if (!seen_digit || (in_fraction && !kilo)) return std::nullopt;
    int64_t value = whole;
    if (kilo) {
        // "12.5k" has fraction 5 and scale 10: 5000 / 10 = 500, added to 12000. "1.2345k" leaves a
        // remainder and is refused.
        const int64_t milli = fraction * 1000;
        if (milli % fraction_scale != 0) return std::nullopt;  // not a whole number
        value = whole * 1000 + milli / fraction_scale;
    }
    if (value < min || value > max) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace brindle::cli
