// Contracts that the codec states in its comments (index ranges, shift
// counts, input domains), checked in debug builds and in the `checked`
// preset, and compiled away otherwise.
//
// A violation prints the place of the call that broke the contract and
// aborts, so the first one is the one reported. The fixed-point helpers take
// the caller's place as a defaulted CallSite argument: in a checked build a
// shift count out of range or an input outside a helper's domain is reported
// at the line that passed it, not inside the helper.
#pragma once

#if defined(BRINDLE_CHECKED) || !defined(NDEBUG)
#define BRINDLE_CONTRACTS_ENABLED 1
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#else
#define BRINDLE_CONTRACTS_ENABLED 0
#endif

namespace brindle {

#if BRINDLE_CONTRACTS_ENABLED
#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// Compilers without std::source_location (clang before 15 with libstdc++)
// still check; the report then names no place.
struct CallSite {
    static constexpr CallSite current() { return {}; }
    constexpr const char* file_name() const { return "(unknown file)"; }
    constexpr unsigned line() const { return 0; }
    constexpr const char* function_name() const { return "(unknown function)"; }
};
#endif

[[noreturn]] void contract_violated(const char* what, const CallSite& site);

// Aborts with `what` and the caller's place unless `condition` holds.
constexpr void expects(bool condition, const char* what, CallSite site = CallSite::current()) {
    if (!condition) contract_violated(what, site);
}
#else
struct CallSite {
    static constexpr CallSite current() { return {}; }
};

constexpr void expects(bool /*condition*/, const char* /*what*/, CallSite /*site*/ = CallSite::current()) {}
#endif

}  // namespace brindle
